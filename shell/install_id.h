#pragma once
// The install identifier: a time-based UUID (version 1) made once per installation and kept in the
// preferences. Its 16 bytes are held, stored and sent in host byte order:
//
//   offset  size  field
//   0       4     time_low                    timestamp bits 0-31
//   4       2     time_mid                    timestamp bits 32-47
//   6       2     time_hi_and_version         timestamp bits 48-59, OR 0x1000
//   8       1     clock_seq_hi_and_reserved   clock sequence bits 8-13, OR 0x80
//   9       1     clock_seq_low               clock sequence bits 0-7
//   10      6     node                        the random node
//
// The timestamp counts 100-ns steps since 1582-10-15 UTC; the wall clock is read once per run and
// later readings advance with a microsecond counter. The node is always a random node made with MD5
// whose first byte has its top bit set (never the hardware address, which would let worlds tie a
// user to a network card); every identifier of a run has the same node.
// Main thread only.

#include "platform/mac_types.h"

#include <functional>
#include <string>
#include <vector>

struct UuidRec {
    uint32_t time_low;
    uint16_t time_mid;
    uint16_t time_hi_and_version;
    uint8_t clock_seq_hi_and_reserved;
    uint8_t clock_seq_low;
    uint8_t node[6];
};
static_assert(sizeof(UuidRec) == 16);

struct UuidNodeRec {
    uint8_t nodeID[6];
};

// Fills a new identifier; always 0.
int16_t GenerateUUID(UuidRec* id);
// The hardware address of the first interface that has a real one: 0, or 1 when there is none.
int16_t GetEthernetAddr(UuidNodeRec* node);
// The run's random node (made on the first call); always 0.
int16_t GenRandomEthernet(UuidNodeRec* node);
bool HasEthernetAddress();

namespace shell {

// Test hooks. The clock gives Unix seconds (UTC) and a microsecond counter; the interface list
// gives {name, loopback, 6-byte address} in the system's order and false when it cannot be read.
struct UuidInterfaceRec {
    std::string name;
    bool loopback;
    uint8_t addr[6];
};
void UuidSetInterfacesForTest(std::function<bool(std::vector<UuidInterfaceRec>*)> list);
// Forgets the run's generator state, node caches and hooks.
void UuidResetForTest();
// The generator's clock sequence (14 bits); set it before the clock steps back to test wrapping.
void UuidSetClockSeqForTest(uint16_t seq);
// The random numbers of the generator, seeded from a timestamp.
void UuidSeedRandom(uint64_t timestamp);
uint16_t UuidTrueRandom();

}
