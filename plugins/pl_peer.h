#pragma once
// Plugin data messages ("Data"), posts ("Post") and peer channels: what the service object's
// DVBR_SendData, DVBR_SendPost, DVBR_PrepP2P, DVBR_OpenPeerChannel and DVBR_SendPeerData do, and
// the chat window's "Data" and "Post" messages handed to the plugins. Main thread only.
//
// Post and channel ids given to plugins are numbers from tables here, never addresses; an id
// that is not in its table answers -50. Peer channels all run over one UDP listener, made on
// first need; each channel belongs to a chat window and closes with it.
//
// PlPeerAddrRec, the data of "DVBR_ReqPeer" and "DVBR_PeerAcpt" (136 bytes, big-endian):
//   0 u32 the sender's IPv4 address | 4 u16 its listener's port | 6 128 peer type | 134 u16 zero

#include "platform/window/window.h"
#include "plugins/pl_brm.h"

#include <cstdint>

struct NwCnctRec;
struct sockaddr;

namespace plugins {

constexpr uint32_t kPlPeerAddrSize = 136;
constexpr uint32_t kPlPeerTypeSize = 128;
constexpr uint32_t kPlDataTypeSize = 16;
constexpr uint32_t kPlPostNameSize = 32;
// An accept counts only for our own request to that user, made this recently.
constexpr uint32_t kPlPeerRequestTicks = 60 * 60;
// Requests answered per user and window in a minute; the rest are dropped.
constexpr uint32_t kPlPeerRequestsPerMinute = 5;

int32_t PlSendData(WindowRef window, char const* type, uint8_t flag, uint16_t count, uint32_t const* userIDs,
    uint32_t length, void const* data, uint8_t compress);
int32_t PlSendPost(WindowRef window, char const* name, uint16_t length, void const* data, BrmPostProc callback,
    BrmRefCon refcon);
// Registers a pending post of the window; its id in *postID. 0 or memFullErr.
int32_t PlRegPost(WindowRef window, BrmPostProc callback, BrmRefCon refcon, uint32_t* postID);
// A reply: the callback's result, or 0 for an id that is not registered. Status 0 ends the post.
int32_t PlProcessPostRes(uint32_t postID, uint16_t status, void* data);
// A "Data" message (type terminated within 16 characters, length bytes of data that the caller
// checked): the peer handshake types are handled here, every other goes to BRM_DataPass.
int32_t PlDataMsg(WindowRef window, char const* type, uint32_t fromUser, uint32_t length, void* data);

int32_t PlPrepP2P(WindowRef window);
int32_t PlOpenPeerChannel(WindowRef window, uint32_t userID, char const* peerType);
int32_t PlSendPeerData(WindowRef window, uint32_t channel, uint32_t length, void const* data, uint8_t mode);

// The window's plugin table goes: its channels close, its posts and requests are forgotten.
void PlPeerWindowGone(WindowRef window);
// Closes every channel and the listener and forgets every post (at quit, and between tests).
void PlPeerTerminate();

// A raw datagram on the peer listener: a "PONG" of 10 bytes or more from a chat server we sent
// "PING" to sets the address the listener is seen at; anything else is ignored.
void PlRawUDPRcv(NwCnctRec* listener, sockaddr const* from, void const* bytes, uint32_t length);

// For tests and the fuzzer.
NwCnctRec* PlPeerListener();
// Counts address and port (host order) as a chat server we sent "PING" to.
void PlPeerNoteServer(uint32_t address, uint16_t port);
NwCnctRec* PlPeerChannel(uint32_t channel);
uint32_t PlPeerChannelCount();

}
