#pragma once
// The prop identifier: the creator's 16-byte install identifier (four words) and the creation
// time (seconds since 1904). Host order in memory; big-endian in files, resources and messages.
// Identifiers compare on all 20 bytes; a zero creator names a built-in prop, the application's
// 'prop' resource 1399 + the low 16 bits of the creation time.

#include <cstdint>

struct PmPropID {
    uint32_t creator[4];
    uint32_t created;
};
static_assert(sizeof(PmPropID) == 20);

inline bool operator==(PmPropID const& a, PmPropID const& b)
{
    return a.creator[0] == b.creator[0] && a.creator[1] == b.creator[1] && a.creator[2] == b.creator[2]
        && a.creator[3] == b.creator[3] && a.created == b.created;
}

// A built-in prop (its creator part is zero).
inline bool PmIsBuiltInID(PmPropID const& id)
{
    return (id.creator[0] | id.creator[1] | id.creator[2] | id.creator[3]) == 0;
}

// Byte order of the five words, in place (the same swap both ways on a little-endian host).
void PmIDToHost(PmPropID* id);
void PmHostToID(PmPropID* id);
