// Arbitrary raw datagrams on the peer listener, from the chat server or from anyone (the first
// byte says which): only a "PONG" of 10 bytes or more from the server may change the address the
// listener reports. Nothing may crash or read past the datagram.

#include "net/nw_transport.h"
#include "plugins/pl_peer.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static NwCnctRec* listener = [] {
        NwCnctRec* l = nullptr;
        if (NwUDPListen("127.0.0.1", 0, &l, nullptr, 0) != 0)
            std::abort();
        plugins::PlPeerNoteServer(0x7F000001, 12005);
        return l;
    }();
    if (size == 0)
        return 0;
    sockaddr_in from {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000001);
    from.sin_port = htons(data[0] & 1 ? 12005 : 12006);
    // A copy of exactly the datagram's size, so a read past it is seen.
    std::vector<uint8_t> datagram(data + 1, data + size);
    plugins::PlRawUDPRcv(listener, reinterpret_cast<sockaddr const*>(&from), datagram.data(), uint32_t(datagram.size()));
    return 0;
}
