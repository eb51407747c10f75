/*
 * Defines the record interface's defaulted virtual destructor out of line, in this one source
 * file.
 */
#include "client/Utilities/RVSerializableObject.h"

RVSerializableObject::~RVSerializableObject() = default;
