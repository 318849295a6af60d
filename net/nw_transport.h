#pragma once
// The socket transport: the program's one socket layer, a list of connections polled on the main
// thread. Opening a TCP connection blocks until it is up (bounded by a time-out); queued bytes go
// out and arriving bytes come in only when NwIdle runs. A connection may be enciphered with the
// stream cipher (net/nw_cipher.h), in which case all enciphering and deciphering happens here and
// clients see plain bytes. Received data is polled (NwCheckDataWaiting, NwGetReceivedData); the
// only calls back are openProc, once the connection is up, and closeProc, once NwIdle finds it
// dead.

#include "net/nw_cipher.h"
#include "platform/mac_types.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

struct NwCnctRec;

// The client's reference constant, handed back to both procedures. Wide enough for a pointer.
using NwRefCon = uintptr_t;
// Called once the TCP connection is up, before NwOpenEx returns; a non-zero result becomes the
// result of NwOpenEx and closes the connection again.
using NwOpenProc = uint32_t (*)(NwCnctRec* connection, NwRefCon refcon);
// Called when NwIdle finds the connection dead (peer closed, socket error); the connection is
// freed right after and its reference is invalid from then on. NwClose never calls it.
using NwCloseProc = void (*)(NwRefCon refcon);

// A listener's procedure for datagrams from addresses that are no channel's peer, and a channel's
// procedure for whole messages. Both run on the main thread inside NwIdle; the bytes are good only
// during the call. Either may close channels or the listener itself.
using NwRawProc = void (*)(NwCnctRec* listener, sockaddr const* from, void const* bytes, uint32_t length, NwRefCon rawRefcon);
using NwRecvProc = void (*)(NwCnctRec* channel, void* message, uint32_t length, NwRefCon refcon);

namespace net {
struct UdpStateRec; // A listener's sender and queue, or a channel's partial messages (net/nw_udp.cpp).
}

enum NWCnctType : uint8_t {
    nwTCP = 0,
    nwUDPListener = 1,
    nwUDPChannel = 2,
};

constexpr uint8_t kNwStateDead = 7;
constexpr uint16_t kNwDefaultPort = 12005;
constexpr uint32_t kNwReadBufferSize = 16384;
constexpr uint32_t kNwInitialWriteCapacity = 16384;
// Queued output past this returns memFullErr: a peer that stops reading cannot make us grow forever.
constexpr uint32_t kNwMaxWriteQueue = 4u << 20;
constexpr int kNwDefaultConnectTimeoutMs = 10000;

// One connection. Clients hold it as an opaque reference; the fields are for the transport and
// its tests.
struct NwCnctRec {
    NwCnctRec* prev = nullptr; // Toward the head of gConnectList.
    NwCnctRec* next = nullptr;
    NWCnctType type = nwTCP;
    int socket = -1;
    std::string host; // As given to NwOpenEx.
    uint16_t port = 0; // Network order.
    uint8_t writeSeeded = 0; // The outgoing seed byte has been queued.
    uint8_t readSeeded = 0; // The incoming seed byte has been taken.
    uint8_t encipher = 0; // Enciphered in both directions.
    NwOpenProc openProc = nullptr;
    NwCloseProc closeProc = nullptr;
    uint8_t readCounter = 0;
    uint8_t writeCounter = 0;
    net::CipherTables const* writeTables = nullptr; // Shared, never freed.
    net::CipherTables const* readTables = nullptr;
    uint32_t readCount = 0; // Bytes in readBuffer.
    uint32_t readyCount = 0; // Of those, from the front, deciphered and ready to hand out.
    // The last read filled all the room it was given, so the socket may hold more behind it; a
    // short read drained it, and reading ahead again before the next poll would find nothing.
    bool socketMayHoldMore = false;
    uint32_t writeCount = 0; // Queued bytes (already enciphered), from writeBuffer + writeStart.
    uint32_t writeStart = 0; // Bytes at the front of writeBuffer already sent.
    uint32_t writeCapacity = 0;
    uint8_t* writeBuffer = nullptr; // malloc'ed.
    uint8_t state = 0; // kNwStateDead, or 0.
    NwRefCon refcon = 0;
    // The connection is in NwIdle's list of dead connections waiting for their closeProc; NwClose
    // then only marks it (closedByClient), and NwIdle frees it.
    bool reaping = false;
    bool closedByClient = false;
    // UDP. A channel: its peer (network order), its listener, its next sequence number and its
    // procedure for whole messages (refcon above). A listener: the address others see it at
    // (network order, 0 until set), its procedure for datagrams from strangers with its constant,
    // and its sender thread and queue.
    sockaddr_in peer {};
    NwCnctRec* listener = nullptr;
    uint32_t sendSeq = 0;
    uint32_t publicAddress = 0;
    uint16_t publicPort = 0;
    NwRawProc rawProc = nullptr;
    NwRefCon rawRefcon = 0;
    NwRecvProc recvProc = nullptr;
    net::UdpStateRec* udp = nullptr;
    uint8_t readBuffer[kNwReadBufferSize];
};

extern NwCnctRec* gConnectList;

// Start-up and shutdown. NwTerminate closes no connection that is still open.
[[nodiscard]] OSErr NwInit();
[[nodiscard]] OSErr NwTerminate();

// Opens a TCP connection to a world address: an optional user part ending in "@", the host (an
// IPv6 literal in "[...]"), an optional ":" and port, and an optional "/" and path; without a ":"
// port, a path "?NNNN/..." gives the port, else 12005. The scheme is removed by the caller.
// Blocks as NwOpenEx does; returns its result, or paramErr for an address with no host or a bad
// port.
[[nodiscard]] OSStatus NwOpen(char const* url, bool encipher, NwOpenProc openProc, NwCloseProc closeProc, NwRefCon refcon);

// Resolves host (IPv4 first, then IPv6) and connects, blocking for at most the connect time-out
// (10 s; the name lookup itself cannot be bounded). On success openProc gets the connection; its
// result is returned and a non-zero one closes the connection again. Failures return the system's
// error number (ETIMEDOUT for the time-out, ECONNREFUSED, ...), or -1 for a failed lookup without
// one, or paramErr for a host name the lookup cannot take; they leave no record and call nothing.
[[nodiscard]] OSStatus NwOpenEx(char const* host, uint16_t portNetworkOrder, bool encipher, NwOpenProc openProc, NwCloseProc closeProc, NwRefCon refcon);

// Queues bytes to send at the next NwIdle (priority is for UDP channels). On an enciphered
// connection the first call queues the seed byte first, and length must be a multiple of 16.
// Returns paramErr for a null connection, a dead one or a length that is not a whole number of
// blocks, memFullErr when the queue would pass kNwMaxWriteQueue or cannot grow; then nothing is
// queued.
[[nodiscard]] OSErr NwQueData(NwCnctRec* connection, void const* data, uint32_t length, uint8_t priority);

// One pass over every connection: receive into the read buffer (deciphering whole blocks), send
// what is queued, then call closeProc of each connection found dead and free it. Never waits.
// Returns the last socket error met (0 when none).
[[nodiscard]] OSStatus NwIdle();

// Deciphered bytes ready to be taken (0 for a null connection).
uint32_t NwCheckDataWaiting(NwCnctRec* connection);

// Copies up to *length ready bytes into out, keeps the rest in order, and sets *length to the
// number copied. paramErr for a null connection or length.
[[nodiscard]] OSErr NwGetReceivedData(NwCnctRec* connection, void* out, uint32_t* length);

// Unlinks and frees the connection; anything still queued gets one last non-blocking send. Does
// not call closeProc.
void NwClose(NwCnctRec* connection);

// ---- UDP listeners and channels ------------------------------------------------------------------
//
// A listener is one bound, non-blocking datagram socket with a sender thread of its own; a
// channel is a peer (IPv4 address and port) reached through a listener. Messages queued on a
// channel go out framed, one record a datagram (all numbers big-endian u32):
//   whole message (n <= 1,288):  0 seq | 4 n     | 8 kind 0 | 12 the n bytes
//   fragment (longer messages):  0 seq | 4 total | 8 kind 1 | 12 offset | 16 f (<= 1,280) | 20 the f bytes
// Fragments of a message share its sequence number and lie at offsets 0, 1,280, 2,560, ... NwIdle
// reads every listener's datagrams, reassembles, and hands whole messages to the channel's
// recvProc; datagrams from strangers go to the listener's rawProc.

constexpr uint32_t kNwUdpMaxWhole = 1288;          // Longest message sent as one record.
constexpr uint32_t kNwUdpFragment = 1280;          // Bytes of every fragment but the last.
constexpr uint32_t kNwUdpMaxMessage = 4u << 20;    // Longest message, sent or reassembled.
constexpr uint32_t kNwUdpMaxPartials = 16;         // Messages being reassembled on one channel.
constexpr uint32_t kNwUdpPartialTicks = 30 * 60;   // A partial message idle this long is dropped.
constexpr uint32_t kNwUdpQueueLimit = kNwMaxWriteQueue; // Queued bytes of one listener.
constexpr int kNwUdpSocketBuffer = 256 * 1024;
constexpr OSErr kNwUdpBusyErr = 36;                // A priority-1 message met a busy queue.

// Binds a datagram socket to host (null: every address; a dotted IPv4 address; else the name
// resolved for IPv4) and port (host order; 0: any free one), starts its sender thread and makes
// the listener, in *out. noErr, or the failed step's system error (paramErr for a bad host).
[[nodiscard]] OSErr NwUDPListen(char const* host, uint16_t port, NwCnctRec** out, NwRawProc rawProc, NwRefCon rawRefcon);
// A channel on listener to the peer at address and port (both host order), in *out. paramErr for
// a null or closed listener, memFullErr.
[[nodiscard]] OSErr NwOpenUDPChan(uint32_t address, uint16_t port, NwCnctRec* listener, NwCnctRec** out, NwRecvProc recvProc,
    NwRefCon refcon);
// One datagram of the bytes as they stand from the listener's socket to address and port (host
// order), at once. noErr or the system's error (paramErr for a bad listener or a length over 65,507).
[[nodiscard]] OSErr NwSendRawUDP(NwCnctRec* listener, uint32_t address, uint16_t port, void const* data, uint32_t length);
// The address and port (host order) the listener is seen at from outside.
void NwSetMyAddress(NwCnctRec* listener, uint32_t address, uint16_t port);
// A TCP connection's peer, or a listener's own address (the one NwSetMyAddress set, else the
// socket's). text (16 bytes at least) gets "a.b.c.d", *address the address in network order and
// *port the port in host order; for anything but IPv4, text is empty and the numbers are 0.
// paramErr for a null connection or a channel, or the system's error.
[[nodiscard]] OSErr NwGetIPAddress(NwCnctRec* connection, char* text, uint32_t* address, uint16_t* port);

struct ifaddrs;
struct sockaddr_storage;

namespace net {

// The interface a link-local IPv6 address without a "%interface" part goes out through: the first
// of list that is up, not loopback, and has a link-local address of its own; null when none is.
char const* LinkLocalInterface(ifaddrs const* list);

// Resolves host as NwOpen does (IPv4 first, then IPv6; a link-local address without an interface
// gets the one LinkLocalInterface picks) into *addr with the port set (host order), without
// connecting. noErr, or the lookup's error.
[[nodiscard]] OSStatus ResolveWorldHost(char const* host, uint16_t port, sockaddr_storage* addr);

// One lookup of host in one address family (AF_INET or AF_INET6): 0 with the first address found
// in *out and its size in *length, else a getaddrinfo error (EAI_...; errno set for EAI_SYSTEM).
using NwLookupProc = int (*)(char const* host, int family, sockaddr_storage* out, socklen_t* length);
// Replaces the system's lookup (getaddrinfo) for every later resolve, from any thread; null puts
// the system's back. Returns the one replaced. For tests that must see the order of lookups.
NwLookupProc SetHostLookup(NwLookupProc lookup);

// The host and port an address text names, as NwOpen reads it. false for an address with no host
// or a port out of range.
struct NwAddressRec {
    std::string host;
    uint16_t port = kNwDefaultPort; // Host order.
};
[[nodiscard]] bool ParseWorldAddress(char const* url, NwAddressRec* out);

// A URL as it may be shown or logged: a password in it ("user:secret@host") becomes "***", and
// control characters become "?". At most maxBytes of the URL are looked at.
std::string UrlForDisplay(std::string_view url, size_t maxBytes = 512);

// The receive path of NwIdle without a socket: takes up to the free room of the read buffer as if
// recv had put the bytes there (seed byte, deciphering of whole blocks). Returns the count taken.
uint32_t TakeReceivedBytes(NwCnctRec* connection, uint8_t const* bytes, uint32_t length);

// Inflates a zlib stream that says it holds `declared` bytes into out, which has room for
// declared + 1: inflating stops as soon as that one byte past the claim is written, so a stream
// that would inflate to gigabytes costs no more than its claim (and zlib's own window). *produced
// gets the bytes written (declared + 1 for a stream longer than it says). Complete when the stream
// ended within its claim, TooLong past it, Malformed for a stream zlib refuses or that ends early
// without its end mark.
enum class Inflate { Complete, TooLong, Malformed, NoMemory };
[[nodiscard]] Inflate InflateBounded(uint8_t const* in, uint32_t inLength, uint8_t* out, uint32_t declared,
    uint32_t* produced);

// One receive of NwIdle for this connection alone, now: whatever the socket holds, up to the free
// room of the read buffer, is taken (and deciphered). Returns the count of bytes newly ready to
// be taken; 0 when the socket had none, the buffer is full, or the connection is dead. The end
// of the stream and socket errors are left for NwIdle to find. Never waits.
uint32_t ReceiveNow(NwCnctRec* connection);

// The two halves of NwOpenEx, for a caller that must not block its loop: NwConnectSocket
// resolves and connects as NwOpenEx does (blocking; safe on any thread) and gives the connected
// non-blocking socket in *fd; NwAdoptSocket (main thread) makes it a connection, calls openProc
// and answers as NwOpenEx does. NwAdoptSocket owns fd from the call on, whatever it answers.
[[nodiscard]] OSStatus NwConnectSocket(char const* host, uint16_t portNetworkOrder, int* fd);
[[nodiscard]] OSStatus NwAdoptSocket(int fd, char const* host, uint16_t portNetworkOrder, bool encipher,
    NwOpenProc openProc, NwCloseProc closeProc, NwRefCon refcon);

// The connect time-out in milliseconds (tests shorten it); values below 1 restore the default.
void SetConnectTimeout(int milliseconds);

// The local IPv4 address (network order) a TCP connection goes out from; 0 when it has none.
uint32_t LocalAddress(NwCnctRec* connection);

// What one datagram of a channel did to it, for tests and the fuzzer.
struct UdpTakeRec {
    uint32_t delivered = 0; // Whole messages handed to recvProc.
    bool malformed = false; // A record was refused and the rest of the datagram dropped.
};
// Takes one datagram as if it had come from the channel's peer: the record loop and reassembly
// of NwIdle, recvProc included.
UdpTakeRec TakeChannelDatagram(NwCnctRec* channel, uint8_t const* bytes, uint32_t length);
// Messages being reassembled on a channel.
uint32_t UdpPartialCount(NwCnctRec* channel);
// Makes every partial message of the channel look `ticks` older (tests of expiry).
void AgeUdpPartials(NwCnctRec* channel, uint32_t ticks);
// Holds the listener's sender thread (true) so queued messages stay queued; false lets it go.
void PauseUdpSender(NwCnctRec* listener, bool paused);
// Messages queued on the listener and not yet taken by its sender.
size_t UdpQueuedCount(NwCnctRec* listener);


}
