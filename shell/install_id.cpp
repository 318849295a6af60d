// The install identifier's generator: timestamp, clock sequence, node.

#include "shell/install_id.h"

#include "platform/event/event.h"

#include <cstring>
#include <ifaddrs.h>
#include <sys/random.h>
#include <linux/if_packet.h>
#include <md5.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>

namespace {

// Builds time-based identifiers from a clock reading, a clock sequence and a random node, all held
// in one state record that lasts for the process. GenerateUUID seeds that state on first use,
// reads the time until it has a value not yet used, then packs the fields. The sequence changes
// when time runs backwards, and a small adjustment separates identifiers made at equal readings.
// Nothing here locks the state. The lookup of real interfaces stands apart and feeds no
// identifier.
constexpr uint64_t kUuidEpochOffset = 0x01B21DD213814000ULL; // 100-ns steps from 1582-10-15 to 1970-01-01.
// One microsecond is ten 100-ns steps, so adjustments 0 to 9 fill it exactly and never run into
// the next reading.
constexpr uint16_t kMaxTimeAdjust = 9;

struct UuidState {
    uint64_t lastTime { 0 };
    uint16_t timeAdjust { 0 };
    uint16_t clockSeq { 0 };
    bool initialised { false };
    bool nodeLooked { false };
    int16_t nodeResult { 0 };
    UuidNodeRec node {};
    UuidNodeRec randomNode {};
    uint32_t m { 0 }, ia { 0 }, ib { 0 }, irand { 0 };
    bool haveTimeBase { false };
    uint64_t timeBase { 0 };
    std::function<bool(std::vector<shell::UuidInterfaceRec>*)> interfaces;
};

UuidState& uuidState()
{
    static UuidState state;
    return state;
}

int64_t uuidUnixSeconds()
{
    return platform::UnixTime();
}

uint64_t uuidMicroseconds()
{
    return platform::MicrosecondsNow();
}

// 100-ns steps since 1582-10-15: the wall clock read once, then the microsecond counter. The
// counter's microsecond resolution leaves room for the nine adjustments of equal readings.
uint64_t uuidOsTime()
{
    auto& st = uuidState();
    if (!st.haveTimeBase) {
        // The subtraction may wrap when the counter is ahead of the clock; adding the counter back
        // below cancels that modulo 2^64. With the clock at 1000 s and the counter at 5 s the base
        // stands for 995 s, and a second later the sum stands for 1001 s.
        st.timeBase = uint64_t(uuidUnixSeconds()) * 10000000u - uuidMicroseconds() * 10u;
        st.haveTimeBase = true;
    }
    return uuidMicroseconds() * 10u + st.timeBase + kUuidEpochOffset;
}

void uuidNewClockSeq()
{
    auto& st = uuidState();
    if (st.clockSeq == 0)
        st.clockSeq = shell::UuidTrueRandom();
    // The sequence has 14 bits: 0x3FFF steps to 0 and then to 1, because 0 is kept to mean that
    // none has been chosen.
    st.clockSeq = (st.clockSeq + 1) & 0x3FFF;
    if (st.clockSeq == 0)
        st.clockSeq = 1;
}

void uuidInit()
{
    auto& st = uuidState();
    shell::UuidSeedRandom(uuidOsTime());
    if (st.lastTime == 0) {
        st.lastTime = uuidOsTime();
        st.clockSeq = shell::UuidTrueRandom();
    }
    st.initialised = true;
}

bool uuidListInterfaces(std::vector<shell::UuidInterfaceRec>* out)
{
    auto& st = uuidState();
    if (st.interfaces)
        return st.interfaces(out);
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before the family. The
        // AF_PACKET entry is the one that carries the link-layer address.
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_PACKET)
            continue;
        auto const* ll = reinterpret_cast<sockaddr_ll const*>(ifa->ifa_addr);
        if (ll->sll_halen != 6)
            continue;
        shell::UuidInterfaceRec rec {};
        rec.name = ifa->ifa_name ? ifa->ifa_name : "";
        rec.loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
        memcpy(rec.addr, ll->sll_addr, 6);
        out->push_back(rec);
    }
    freeifaddrs(list);
    return true;
}

int16_t uuidGetAddress(UuidNodeRec* node)
{
    auto& st = uuidState();
    // Always the random node: a hardware address in an identifier that worlds see would tie the
    // user to a network card.
    if (!st.nodeLooked) {
        st.nodeResult = GenRandomEthernet(&st.node);
        st.nodeLooked = true;
    }
    *node = st.node;
    return st.nodeResult;
}

}

int16_t GetEthernetAddr(UuidNodeRec* node)
{
    std::vector<shell::UuidInterfaceRec> list;
    if (!uuidListInterfaces(&list))
        return 1;
    static constexpr uint8_t kZero[6] = {};
    for (auto const& rec : list) {
        if (rec.loopback || memcmp(rec.addr, kZero, 6) == 0)
            continue;
        memcpy(node->nodeID, rec.addr, 6);
        return 0;
    }
    return 1;
}

int16_t GenRandomEthernet(UuidNodeRec* node)
{
    auto& st = uuidState();
    static constexpr uint8_t kZero[6] = {};
    if (memcmp(st.randomNode.nodeID, kZero, 6) != 0) {
        *node = st.randomNode;
        return 0;
    }
    // Time and per-machine values: the counter, the clock, the root's device and /etc's inode.
    uint8_t block[64] = {};
    uint64_t micro = uuidMicroseconds();
    auto clock = uint32_t(uuidUnixSeconds());
    memcpy(block + 0, &micro, 8);
    memcpy(block + 8, &clock, 4);
    struct stat sb;
    // Each value has a fixed place in the zeroed block, so a failed stat leaves zeros there and
    // the digest is still made.
    if (stat("/", &sb) == 0) {
        auto dev = uint16_t(sb.st_dev);
        memcpy(block + 12, &dev, 2);
    }
    if (stat("/etc", &sb) == 0) {
        auto ino = uint32_t(sb.st_ino);
        memcpy(block + 16, &ino, 4);
    }
    // And real randomness, so that machines started at the same moment from one image differ.
    (void)!getrandom(block + 20, 16, GRND_NONBLOCK);
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, block, sizeof block);
    uint8_t digest[16];
    MD5Final(digest, &ctx);
    memcpy(st.randomNode.nodeID, digest + 5, 6);
    // The set bit also keeps the node from being all zeros, which the test at the top takes to
    // mean that no node has been made.
    st.randomNode.nodeID[0] |= 0x80;
    *node = st.randomNode;
    return 0;
}

bool HasEthernetAddress()
{
    UuidNodeRec node;
    return GetEthernetAddr(&node) == 0;
}

int16_t GenerateUUID(UuidRec* id)
{
    auto& st = uuidState();
    if (!st.initialised)
        uuidInit();
    UuidNodeRec node;
    (void)uuidGetAddress(&node); // Ignored: the random node always succeeds.
    uint64_t now;
    for (;;) {
        now = uuidOsTime();
        if (now < st.lastTime) {
            uuidNewClockSeq();
            st.timeAdjust = 0;
        } else if (now > st.lastTime) {
            st.timeAdjust = 0;
        } else if (st.timeAdjust < kMaxTimeAdjust) {
            ++st.timeAdjust;
        } else {
            continue; // Nine identifiers in one microsecond: wait for the counter to move on.
        }
        break;
    }
    // The bare reading is kept, without the adjustment, so that another call in the same
    // microsecond still compares equal and takes the next step.
    st.lastTime = now;
    uint64_t used = now + st.timeAdjust;
    id->time_low = uint32_t(used);
    id->time_mid = uint16_t(used >> 32);
    id->time_hi_and_version = uint16_t((used >> 48) & 0x0FFF) | 0x1000;
    // The first sequence can fill 16 bits, so the mask drops the top two before the 0x80 mark goes
    // in.
    id->clock_seq_hi_and_reserved = uint8_t(((st.clockSeq & 0x3F00) >> 8) | 0x80);
    id->clock_seq_low = uint8_t(st.clockSeq & 0xFF);
    memcpy(id->node, node.nodeID, 6);
    return 0;
}

namespace shell {

void UuidSetInterfacesForTest(std::function<bool(std::vector<UuidInterfaceRec>*)> list)
{
    uuidState().interfaces = std::move(list);
}

void UuidResetForTest()
{
    uuidState() = UuidState {};
}

void UuidSetClockSeqForTest(uint16_t seq)
{
    // The first GenerateUUID after a reset draws its own sequence over this one, so set it after
    // an identifier has been made.
    uuidState().clockSeq = seq & 0x3FFF;
}

void UuidSeedRandom(uint64_t timestamp)
{
    auto& st = uuidState();
    st.m = 971;
    st.ia = 11113;
    st.ib = 104322;
    st.irand = 4181;
    // Folding all four 16-bit parts lets every part of the timestamp affect the seed, but leaves
    // only 65,536 different starting points.
    auto seed = uint16_t(timestamp ^ (timestamp >> 16) ^ (timestamp >> 32) ^ (timestamp >> 48));
    st.irand += seed;
}

uint16_t UuidTrueRandom()
{
    auto& st = uuidState();
    // Each counter is pulled back once it passes its limit, so it stays bounded: m reaches 9973
    // and becomes 102.
    if ((st.m += 7) > 9972)
        st.m -= 9871;
    if ((st.ia += 1907) > 99990)
        st.ia -= 89989;
    if ((st.ib += 73939) > 224728)
        st.ib -= 96233;
    st.irand = st.irand * st.m + st.ia + st.ib;
    return uint16_t((st.irand & 0x3FFF) ^ (st.irand >> 16));
}

}
