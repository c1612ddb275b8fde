/* The audio server's entry point into the loopback driver. */
#pragma once

#include "ZykExport.h"

#include "coreaudio_server/AudioServerPlugIn.h"

ZYK_EXTERN_C_BEGIN

/* The factory named in the bundle's property list: the driver reference for the
   audio server plug-in type, null for any other type. Adds no reference. */
ZYK_EXPORT void* ZykQuorvelin_Create (CFAllocatorRef allocator, CFUUIDRef requestedTypeUUID);

ZYK_EXTERN_C_END
