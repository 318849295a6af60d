#pragma once
// The sounds window: a floating window of a chat window that lists the names of its sounds table
// (the world's sounds, then the user's own), plays one by saying its chat line (")" and the name;
// the sound itself plays when the line comes back from the world), and holds the sound volume (a
// vertical slider, full volume at the top) and the mute button (a toggle picture button, up while
// muted) with its label. Its position, size, the volume and the mute setting live in the
// preferences.
//
// The window copies the names into its list: it never points into the chat window's table, which
// each 'SdLs' replaces (SdSetSounds then refreshes the rows).
//
// Ownership: the record handle is the window's reference constant from SdOpen to SdClose, which
// tells the chat window first (CwKillSoundList) and then disposes of the list, the mute button,
// the controls, the record and the window.

#include "chat/cw_window.h"
#include "platform/list/list.h"
#include "shell/win_tracking.h"

#include <cstdint>

class GrpButtonCls;

constexpr int16_t kSdWindowID = 2100;     // 'WIND'
constexpr int16_t kSdPlayID = 2100;       // 'CNTL', also its reference
constexpr int16_t kSdVolumeID = 2101;     // 'CNTL', also its reference
constexpr int16_t kSdMuteIconID = 1950;   // 'cicn' 1950 up, 1951 down, 1952 disabled
constexpr int32_t kSdVolumeMax = 0x1000000; // Full volume (256) times 65536.
constexpr int16_t kSdMinWidth = 150;      // When opening.
constexpr int16_t kSdMinHeight = 200;
constexpr int16_t kSdGrowMin = 100;       // When growing.
constexpr int16_t kSdZoomHeight = 1000;
constexpr char const* kSdMuteLabel = "Mute";

struct SdInfoRec {
    WindowRef window;
    WindowRef chatWindow;
    ListHandle list;
    ControlRef play;
    ControlRef volume;
    GrpButtonCls* mute;
    uint8_t setUp;
    int16_t cellHeight;
};
using SdInfoHdl = SdInfoRec**;

// Opens the sounds window of chatWindow listing the count names of table (copied); null when the
// window or its record cannot be made. The caller keeps the window as the chat window's sounds
// window. Applies the saved volume (SetVolume).
WindowRef SdOpen(WindowRef chatWindow, uint32_t count, CwSndRec const* table);
// Closes it: CwKillSoundList for its chat window, unregisters it and frees everything it made.
void SdClose(WindowRef window);
// Replaces the rows with the names of the count entries of table; the selection is cleared.
void SdSetSounds(WindowRef window, uint32_t count, CwSndRec const* table);
// The record of an open sounds window; null for any other window.
SdInfoHdl SdGetInfo(WindowRef window);

// The handler table's entries.
OSStatus sdEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);
OSStatus sdEvUpdate(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);
OSStatus sdEvActivate(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);
OSStatus sdEvDeActivate(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);
void sdResize(WindowRef window, int16_t width, int16_t height, Boolean save);
void sdMove(WindowRef window, int16_t h, int16_t v);
OSStatus sdScrollWheel(WindowRef window, Point local, int16_t axis, int32_t delta, Boolean* handled);
