#pragma once
// What the transport's TCP half calls of its UDP half (net/nw_udp.cpp).

#include "net/nw_transport.h"

namespace net {

// NwQueData on a channel: priority 1 is refused with kNwUdpBusyErr while the listener's queue
// holds a message, 2 always queues, any other value sends nothing (noErr).
[[nodiscard]] OSErr UdpQueue(NwCnctRec* channel, void const* data, uint32_t length, uint8_t priority);
// NwIdle's part for one listener: the waiting datagrams, to their channel or the listener's
// rawProc. true when a procedure closed the listener: the caller frees the record now.
[[nodiscard]] bool UdpReceive(NwCnctRec* listener);
// NwClose of a listener or channel, already unlinked: a listener's channels are closed, its
// sender stopped and joined; a channel's queued messages and partial messages go. false when the
// record must outlive the call (the listener is receiving: its receive loop frees it).
[[nodiscard]] bool UdpRelease(NwCnctRec* connection);
// Puts a new record at the head of the connection list and watches its socket (net/nw_transport.cpp).
void ListConnection(NwCnctRec* connection);

}
