#pragma once
// The prop identifier: the creator's 16-byte install identifier (four words) and the creation
// time (seconds since 1904). Host order in memory; big-endian in files, resources and messages.
// Identifiers compare on all 20 bytes; a zero creator names a built-in prop.

#include <cstdint>

struct PmPropID {
    uint32_t creator[4];
    uint32_t created;
};
static_assert(sizeof(PmPropID) == 20);
