#include "plugins/pl_peer.h"

#include "chat/cw_plugins.h"
#include "chat/cw_protocol.h"
#include "chat/cw_window.h"
#include "net/nw_transport.h"
#include "platform/be_reader.h"
#include "platform/be_writer.h"
#include "platform/event/event.h"
#include "platform/mac_errors.h"
#include "platform/memory/memory.h"
#include "plugins/pl_modules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace plugins {

namespace {

constexpr char kExceptionText[] = "Exception during plugin data processing";
constexpr char kReqPeer[] = "DVBR_ReqPeer";
constexpr char kPeerAcpt[] = "DVBR_PeerAcpt";
constexpr char kPeerRejct[] = "DVBR_PeerRejct";
constexpr uint32_t kMinuteTicks = 60 * 60;

struct PostRec {
    BrmPostProc callback;
    BrmRefCon refcon;
    uint32_t window; // The id of the window that sent it.
};

// A channel's context: who is at the far end, which plugin it belongs to, in which window.
struct ChannelRec {
    NwCnctRec* connection;
    uint32_t peerUser;
    uint32_t pluginIndex;
    uint32_t window;
};

// A request of ours waiting for its accept.
struct RequestRec {
    uint32_t window;
    uint32_t user;
    std::string peerType;
    uint32_t when;
};

// Requests a user made to us (to bound how many are answered).
struct AskedRec {
    uint32_t window;
    uint32_t user;
    uint32_t when;
};

struct PeerStateRec {
    uint32_t nextPost = 1;
    std::map<uint32_t, PostRec> posts;
    uint32_t nextChannel = 1;
    std::map<uint32_t, ChannelRec> channels;
    uint32_t nextWindow = 1;
    std::map<WindowRef, uint32_t> windows;
    NwCnctRec* listener = nullptr;
    // Where "PING" went: a "PONG" counts only from there (address, port; host order).
    std::vector<std::pair<uint32_t, uint16_t>> servers;
    std::vector<RequestRec> requests;
    std::deque<AskedRec> asked;
};

PeerStateRec& State()
{
    static PeerStateRec* s = new PeerStateRec(); // Lives to the end; PlPeerTerminate empties it.
    return *s;
}

uint32_t WindowID(WindowRef window)
{
    PeerStateRec& s = State();
    auto it = s.windows.find(window);
    if (it != s.windows.end())
        return it->second;
    uint32_t id = s.nextWindow++;
    s.windows.emplace(window, id);
    return id;
}

WindowRef WindowOf(uint32_t id)
{
    for (auto const& [w, i] : State().windows) {
        if (i == id)
            return w;
    }
    return nullptr;
}

// A fresh id from a counter, skipping 0 and ids in use.
template<typename Map>
uint32_t NewID(uint32_t& counter, Map const& map)
{
    for (;;) {
        uint32_t id = counter++;
        if (id != 0 && !map.count(id))
            return id;
    }
}

// A type text read no further than its field.
std::string_view Bounded(char const* text, size_t field)
{
    return text ? std::string_view(text, strnlen(text, field)) : std::string_view();
}

// The refcon of plugin index in the window's table; false when the table has no such entry.
bool PluginRefcon(WindowRef window, uint32_t index, BrmRefCon* refcon)
{
    Handle table = CwGetPiRefcons(window);
    if (!table)
        return false;
    size_t const entries = (size_t(GetHandleSize(table)) - offsetof(PlRefconsRec, entries)) / sizeof(PlRefconEntryRec);
    if (index >= entries)
        return false;
    *refcon = reinterpret_cast<PlRefconsRec*>(*table)->entries[index].refcon;
    return true;
}

// The first plugin whose peer type is this one; an empty type matches nothing.
bool FindPeerPlugin(std::string_view type, uint32_t* index)
{
    if (type.empty())
        return false;
    for (uint32_t i = 0; i < PlCount(); ++i) {
        PlModuleHdl m = PlModule(i);
        if (m && Bounded((*m)->peerType, kPlPeerTypeSize) == type) {
            *index = i;
            return true;
        }
    }
    return false;
}

void RawReceive(NwCnctRec* listener, sockaddr const* from, void const* bytes, uint32_t length, NwRefCon);

// The window's chat server: its IPv4 address and port (host order); false when not connected.
bool ChatServer(WindowRef window, uint32_t* address, uint16_t* port, NwCnctRec** connection)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record || !(*record)->connection)
        return false;
    char text[16];
    uint32_t net = 0;
    if (NwGetIPAddress((*record)->connection, text, &net, port) != noErr || net == 0)
        return false;
    *address = ntohl(net);
    *connection = (*record)->connection;
    return true;
}

// Makes the listener when there is none and asks the window's chat server for our address
// ("PING"). Until its "PONG" comes, the listener reports the address the chat connection goes
// out from, with its own port: an address bound to every interface says nothing to a peer.
// Returns the send's result (0), or the error that kept the listener from being made.
OSErr MakeListener(WindowRef window)
{
    PeerStateRec& s = State();
    if (!s.listener) {
        if (OSErr err = NwUDPListen(nullptr, 0, &s.listener, RawReceive, 0); err != noErr) {
            s.listener = nullptr;
            return err;
        }
    }
    uint32_t server = 0;
    uint16_t port = 0;
    NwCnctRec* connection = nullptr;
    if (!ChatServer(window, &server, &port, &connection))
        return noErr;
    char text[16];
    uint32_t own = 0;
    uint16_t ownPort = 0;
    if (s.listener->publicAddress == 0 && NwGetIPAddress(s.listener, text, &own, &ownPort) == noErr) {
        if (uint32_t local = net::LocalAddress(connection))
            NwSetMyAddress(s.listener, ntohl(local), ownPort);
    }
    if (std::find(s.servers.begin(), s.servers.end(), std::make_pair(server, port)) == s.servers.end())
        s.servers.emplace_back(server, port);
    return NwSendRawUDP(s.listener, server, port, "PING", 4);
}

// "PONG", our address and port as the chat server sees them, counts only from a server we asked.
void RawReceive(NwCnctRec* listener, sockaddr const* from, void const* bytes, uint32_t length, NwRefCon)
{
    auto const* b = static_cast<uint8_t const*>(bytes);
    if (length < 10 || std::memcmp(b, "PONG", 4) != 0 || from->sa_family != AF_INET)
        return;
    auto const* in = reinterpret_cast<sockaddr_in const*>(from);
    auto const source = std::make_pair(ntohl(in->sin_addr.s_addr), ntohs(in->sin_port));
    PeerStateRec& s = State();
    if (std::find(s.servers.begin(), s.servers.end(), source) == s.servers.end())
        return;
    NwSetMyAddress(listener, platform::LoadBE32(b + 4), platform::LoadBE16(b + 8));
}

// Our PlPeerAddrRec: the listener's address and port, and the peer type.
std::vector<uint8_t> OwnAddress(std::string_view peerType)
{
    std::vector<uint8_t> rec(kPlPeerAddrSize);
    platform::BeWriter w(rec.data(), rec.size());
    char text[16];
    uint32_t address = 0;
    uint16_t port = 0;
    if (State().listener && NwGetIPAddress(State().listener, text, &address, &port) == noErr) {
        w.U32At(0, ntohl(address));
        w.U16At(4, port);
    }
    std::memcpy(rec.data() + 6, peerType.data(), std::min<size_t>(peerType.size(), kPlPeerTypeSize));
    return rec;
}

void UDPReceive(NwCnctRec* channel, void* data, uint32_t length, NwRefCon refcon);

// A channel to the peer of a PlPeerAddrRec for a plugin of the window; its id, or 0.
uint32_t OpenChannel(uint8_t const* rec, uint32_t peerUser, uint32_t pluginIndex, uint32_t window)
{
    PeerStateRec& s = State();
    uint32_t const id = NewID(s.nextChannel, s.channels);
    NwCnctRec* connection = nullptr;
    if (NwOpenUDPChan(platform::LoadBE32(rec), platform::LoadBE16(rec + 4), s.listener, &connection, UDPReceive, id)
        != noErr)
        return 0;
    s.channels[id] = ChannelRec { connection, peerUser, pluginIndex, window };
    return id;
}

void CloseChannel(uint32_t id)
{
    PeerStateRec& s = State();
    auto it = s.channels.find(id);
    if (it == s.channels.end())
        return;
    NwCnctRec* connection = it->second.connection;
    s.channels.erase(it);
    NwClose(connection);
}

// Whole messages of a peer channel. "ping" is answered, "pong" dropped, the rest goes to the
// channel's plugin. A message for a window that is gone is dropped.
void UDPReceive(NwCnctRec* channel, void* data, uint32_t length, NwRefCon refcon)
{
    PeerStateRec& s = State();
    auto it = s.channels.find(uint32_t(refcon));
    if (it == s.channels.end() || it->second.connection != channel)
        return;
    ChannelRec const context = it->second;
    if (length == 4 && std::memcmp(data, "ping", 4) == 0) {
        (void)NwQueData(channel, "pong", 4, 1); // Ignored: a busy queue skips one answer.
        return;
    }
    if (length == 4 && std::memcmp(data, "pong", 4) == 0)
        return;
    WindowRef window = WindowOf(context.window);
    PlModuleHdl module = PlModule(context.pluginIndex);
    BrmRefCon pluginRefcon = 0;
    if (!window || !module || !(*module)->peerRecv || !PluginRefcon(window, context.pluginIndex, &pluginRefcon))
        return;
    try {
        (void)(*module)->peerRecv(pluginRefcon, context.peerUser, static_cast<char*>(data), length); // Ignored: nothing follows.
    } catch (...) {
        CwLogError(window, kExceptionText, 0);
    }
}

// A peer asks for a channel of a peer type.
int32_t PeerRequest(WindowRef window, uint32_t from, uint8_t* rec)
{
    PeerStateRec& s = State();
    uint32_t const windowID = WindowID(window);
    uint32_t const now = TickCount();
    // At most a few answers a minute to one user: each one opens a channel and sends to the
    // address the request names.
    while (!s.asked.empty() && now - s.asked.front().when > kMinuteTicks)
        s.asked.pop_front();
    auto const mine = std::count_if(s.asked.begin(), s.asked.end(),
        [&](AskedRec const& a) { return a.window == windowID && a.user == from; });
    if (uint32_t(mine) >= kPlPeerRequestsPerMinute)
        return 0;

    std::string_view const type = Bounded(reinterpret_cast<char const*>(rec + 6), kPlPeerTypeSize);
    uint32_t index = 0;
    if (!FindPeerPlugin(type, &index) || !(*PlModule(index))->peerReq)
        return 0;
    BrmRefCon pluginRefcon = 0;
    if (!PluginRefcon(window, index, &pluginRefcon))
        return 0;
    s.asked.push_back(AskedRec { windowID, from, now });
    if (!s.listener) {
        if (OSErr err = MakeListener(window); err != noErr && !s.listener)
            return err;
    }
    uint32_t const channel = OpenChannel(rec, from, index, windowID);
    if (channel == 0)
        return memFullErr;
    uint8_t accept = 0;
    int32_t result = 0;
    try {
        result = (*PlModule(index))->peerReq(pluginRefcon, from, channel, &accept);
    } catch (...) {
        CloseChannel(channel);
        throw;
    }
    if (!accept || result != 0) {
        // Refused: its channel goes, so nothing from that address reaches the plugin.
        CloseChannel(channel);
        return PlSendData(window, kPeerRejct, 0, 1, &from, 0, nullptr, 1);
    }
    std::vector<uint8_t> own = OwnAddress(type);
    int32_t sent = PlSendData(window, kPeerAcpt, 0, 1, &from, kPlPeerAddrSize, own.data(), 1);
    if (ChannelRec* c = s.channels.count(channel) ? &s.channels[channel] : nullptr)
        (void)NwQueData(c->connection, "ping", 4, 1); // Ignored: the peer's own ping opens the way too.
    return sent;
}

// A peer accepted a request: only ours, to that user, for that type, not long ago.
int32_t PeerAccept(WindowRef window, uint32_t from, uint8_t* rec)
{
    PeerStateRec& s = State();
    uint32_t const windowID = WindowID(window);
    uint32_t const now = TickCount();
    std::string_view const type = Bounded(reinterpret_cast<char const*>(rec + 6), kPlPeerTypeSize);
    auto it = std::find_if(s.requests.begin(), s.requests.end(), [&](RequestRec const& r) {
        return r.window == windowID && r.user == from && r.peerType == type && now - r.when <= kPlPeerRequestTicks;
    });
    if (it == s.requests.end() || !s.listener)
        return 0;
    s.requests.erase(it);
    uint32_t index = 0;
    if (!FindPeerPlugin(type, &index) || !(*PlModule(index))->peerAcpt)
        return 0;
    BrmRefCon pluginRefcon = 0;
    if (!PluginRefcon(window, index, &pluginRefcon))
        return 0;
    uint32_t const channel = OpenChannel(rec, from, index, windowID);
    if (channel == 0)
        return memFullErr;
    (void)NwQueData(s.channels[channel].connection, "ping", 4, 1); // Ignored: as above.
    return (*PlModule(index))->peerAcpt(pluginRefcon, from, channel);
}

}

int32_t PlSendData(WindowRef window, char const* type, uint8_t flag, uint16_t count, uint32_t const* userIDs,
    uint32_t length, void const* data, uint8_t compress)
{
    if (!type || (count && !userIDs) || (length && !data))
        return paramErr;
    uint64_t const total = 28 + 4 * uint64_t(count) + uint64_t(length);
    if (total > kCwMaxMessageSize - 16)
        return paramErr;
    std::vector<uint8_t> payload;
    try {
        payload.resize(size_t(total));
    } catch (std::bad_alloc const&) {
        return memFullErr;
    }
    platform::BeWriter w(payload.data(), payload.size());
    std::string_view const t = Bounded(type, kPlDataTypeSize);
    std::memcpy(payload.data(), t.data(), t.size());
    payload[16] = flag ? 1 : 0;
    w.U16At(18, count);
    w.U32At(20, length);
    for (uint16_t i = 0; i < count; ++i)
        w.U32At(24 + 4 * size_t(i), userIDs[i]);
    if (length)
        std::memcpy(payload.data() + 24 + 4 * size_t(count), data, length);
    return CwExSend(window, PrCode("Data"), payload.data(), uint32_t(total), compress);
}

int32_t PlRegPost(WindowRef window, BrmPostProc callback, BrmRefCon refcon, uint32_t* postID)
{
    PeerStateRec& s = State();
    try {
        uint32_t const id = NewID(s.nextPost, s.posts);
        s.posts[id] = PostRec { callback, refcon, WindowID(window) };
        *postID = id;
    } catch (std::bad_alloc const&) {
        return memFullErr;
    }
    return noErr;
}

int32_t PlSendPost(WindowRef window, char const* name, uint16_t length, void const* data, BrmPostProc callback,
    BrmRefCon refcon)
{
    if (length && !data)
        return paramErr;
    std::vector<uint8_t> payload;
    try {
        payload.resize(size_t(length) + 40);
    } catch (std::bad_alloc const&) {
        return memFullErr;
    }
    uint32_t id = 0;
    if (int32_t err = PlRegPost(window, callback, refcon, &id); err != noErr)
        return err;
    if (!name)
        return paramErr;
    platform::BeWriter w(payload.data(), payload.size());
    std::string_view const n = Bounded(name, kPlPostNameSize);
    std::memcpy(payload.data(), n.data(), n.size());
    w.U32At(32, id);
    w.U16At(36, length);
    if (length)
        std::memcpy(payload.data() + 38, data, length);
    return CwExSend(window, PrCode("Post"), payload.data(), uint32_t(payload.size()), 1);
}

int32_t PlProcessPostRes(uint32_t postID, uint16_t status, void* data)
{
    PeerStateRec& s = State();
    auto it = s.posts.find(postID);
    if (it == s.posts.end())
        return 0;
    PostRec const post = it->second;
    if (status == 0)
        s.posts.erase(it); // Before the call, which may send posts of its own.
    if (!post.callback)
        return 0;
    try {
        return int32_t(post.callback(data, int32_t(status), post.refcon));
    } catch (...) {
        CwLogError(WindowOf(post.window), kExceptionText, 0);
        return 0;
    }
}

int32_t PlDataMsg(WindowRef window, char const* type, uint32_t fromUser, uint32_t length, void* data)
{
    if (!gPlModuleList || PlCount() == 0 || !type)
        return 0;
    std::string_view const t = Bounded(type, kPlDataTypeSize);
    try {
        if (t == kReqPeer || t == kPeerAcpt) {
            if (length < kPlPeerAddrSize || !data)
                return 0; // Too short to hold the address record.
            auto* rec = static_cast<uint8_t*>(data);
            return t == kReqPeer ? PeerRequest(window, fromUser, rec) : PeerAccept(window, fromUser, rec);
        }
    } catch (...) {
        CwLogError(window, kExceptionText, 0);
        return 0;
    }
    // Every other type, "DVBR_PeerRejct" among them, is offered in load order.
    std::string const terminated(t);
    for (uint32_t i = 0; i < PlCount(); ++i) {
        PlModuleHdl module = PlModule(i);
        BrmRefCon refcon = 0;
        if (!module || !(*module)->dataPass || !PluginRefcon(window, i, &refcon))
            continue;
        try {
            if (int32_t r = (*module)->dataPass(refcon, fromUser, terminated.c_str(), length, data); r != 0)
                return r;
        } catch (...) {
            CwLogError(window, kExceptionText, 0);
        }
    }
    return 0;
}

int32_t PlPrepP2P(WindowRef window)
{
    if (State().listener)
        return 1;
    return MakeListener(window);
}

int32_t PlOpenPeerChannel(WindowRef window, uint32_t userID, char const* peerType)
{
    std::string_view const type = Bounded(peerType, kPlPeerTypeSize);
    if (type.empty())
        return paramErr;
    PeerStateRec& s = State();
    if (!s.listener) {
        if (OSErr err = MakeListener(window); err != noErr && !s.listener)
            return err;
    }
    uint32_t const windowID = WindowID(window);
    uint32_t const now = TickCount();
    std::erase_if(s.requests, [now](RequestRec const& r) { return now - r.when > kPlPeerRequestTicks; });
    s.requests.push_back(RequestRec { windowID, userID, std::string(type), now });
    std::vector<uint8_t> own = OwnAddress(type);
    return PlSendData(window, kReqPeer, 0, 1, &userID, kPlPeerAddrSize, own.data(), 1);
}

int32_t PlSendPeerData(WindowRef window, uint32_t channel, uint32_t length, void const* data, uint8_t mode)
{
    PeerStateRec& s = State();
    auto it = s.channels.find(channel);
    if (it == s.channels.end() || it->second.window != WindowID(window))
        return paramErr;
    return NwQueData(it->second.connection, data, length, mode);
}

void PlPeerWindowGone(WindowRef window)
{
    PeerStateRec& s = State();
    auto w = s.windows.find(window);
    if (w == s.windows.end())
        return;
    uint32_t const id = w->second;
    s.windows.erase(w);
    std::vector<uint32_t> gone;
    for (auto const& [channel, c] : s.channels) {
        if (c.window == id)
            gone.push_back(channel);
    }
    for (uint32_t channel : gone)
        CloseChannel(channel);
    std::erase_if(s.posts, [id](auto const& p) { return p.second.window == id; });
    std::erase_if(s.requests, [id](RequestRec const& r) { return r.window == id; });
    std::erase_if(s.asked, [id](AskedRec const& a) { return a.window == id; });
}

void PlPeerTerminate()
{
    PeerStateRec& s = State();
    std::vector<uint32_t> all;
    for (auto const& [channel, c] : s.channels)
        all.push_back(channel);
    for (uint32_t channel : all)
        CloseChannel(channel);
    if (s.listener)
        NwClose(s.listener);
    s = PeerStateRec {};
}

void PlRawUDPRcv(NwCnctRec* listener, sockaddr const* from, void const* bytes, uint32_t length)
{
    RawReceive(listener, from, bytes, length, 0);
}

void PlPeerNoteServer(uint32_t address, uint16_t port)
{
    State().servers.emplace_back(address, port);
}

NwCnctRec* PlPeerListener()
{
    return State().listener;
}

NwCnctRec* PlPeerChannel(uint32_t channel)
{
    auto it = State().channels.find(channel);
    return it == State().channels.end() ? nullptr : it->second.connection;
}

uint32_t PlPeerChannelCount()
{
    return uint32_t(State().channels.size());
}

}
