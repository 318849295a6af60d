#pragma once
// The status sample's world clock and peer round trip. Each window asks its world for the time
// with the post "clock" and keeps it running between answers; with another user of the sample in
// the room it opens a peer channel to them, sends a small probe now and then and shows how long
// the answer took. Everything goes through the window's service object.

#include "plugins/include/brm_plugin.h"

#include <string>

// The peer type by which two copies of the sample find each other.
constexpr char kStatusPeerType[] = "Brelm Status Sample";

// A window's table is made, and goes.
void PeerStart(BrmApi* api);
void PeerForget(BrmApi* api);
// The window changed rooms: its peers stay with the old room.
void PeerRoomChanged(BrmApi* api);
void PeerLeft(BrmApi* api, uint32_t userID);
// The idle call: asks the clock, asks peers for channels, sends probes.
void PeerIdle(BrmApi* api);
// The clock and round-trip text for the status space ("" until the world answered).
std::string PeerText(BrmApi* api);

// The peer entry points, for the window of api.
int32_t PeerRequested(BrmApi* api, uint32_t fromUser, uint32_t channel, uint8_t* accept);
int32_t PeerAccepted(BrmApi* api, uint32_t fromUser, uint32_t channel);
int32_t PeerReceived(BrmApi* api, uint32_t fromUser, char const* data, uint32_t length);
