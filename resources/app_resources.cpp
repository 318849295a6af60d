/*
 * Hands the resource table linked into the program to the resource manager and passes its result
 * back.
 */
#include "resources/app_resources.h"
#include "platform/resource/resource.h"

#include <cstddef>
#include <cstdint>

// Defined by the file rezc generates.
extern uint8_t const kBrelmResourceTable[];
extern size_t const kBrelmResourceTableSize;

namespace platform {

OSErr LoadAppResources()
{
    return RegisterResourceData(kBrelmResourceTable, kBrelmResourceTableSize);
}

}
