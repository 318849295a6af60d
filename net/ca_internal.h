#pragma once
// What the cache's entries, index and map share, and nothing else includes.

#include "net/ca_entry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace net {

// Registers an open cache file of an entry as a new reference (the reference owns fd).
CaRef CaOpenRef(cacheUrlObj* entry, int fd);

}
