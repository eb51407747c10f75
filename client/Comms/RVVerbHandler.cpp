#include "client/Comms/RVVerbHandler.h"

// The interface has no out-of-line members; this file keeps the class's pair.
