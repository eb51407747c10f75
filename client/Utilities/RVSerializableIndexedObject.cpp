/*
 * Defines the indexed record interface's defaulted virtual destructor out of line, in this one
 * source file.
 */
#include "client/Utilities/RVSerializableIndexedObject.h"

RVSerializableIndexedObject::~RVSerializableIndexedObject() = default;
