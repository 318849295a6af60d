#pragma once
// What plugins may do with sounds, files and pictures, for one chat window: play a sound by name,
// fetch a sound or any file through the download cache with a completion procedure (progress on
// the window's status line), play or stop wave data held in memory, and turn a PNG or JPEG file
// into a 32-bit pixel map and an 8-bit mask. Names resolve against the world's media base URL
// like the room's own files. Main thread only; completions come from the cache's idle, or before
// the request returns when the file is at hand.

#include "platform/mac_types.h"
#include "platform/qd/qd_types.h"
#include "platform/window/window.h"
#include "plugins/pl_brm.h"

#include <cstdint>

namespace plugins {

// The longest URL a name may make; a longer one is refused (paramErr), never cut.
constexpr size_t kPlMaxMediaURL = 511;

// Plays a sound: an "http://" name is first offered to the world's sound list; otherwise the
// cached file of its URL plays at once, interrupting what plays. 0 when played, or when the URL
// was new to the cache (its download starts; nothing plays now); the cache's code otherwise
// (-58 while the file is still on its way); the player's error for a file that is no wave.
int32_t PlPlaySound(WindowRef window, char const* name);
// Fetch a file through the cache; the procedure is called once when it has arrived or failed
// (data: a new zero-filled pointer block the plugin frees, or null and 0), unless the window
// closes first. 0 when under way or already done; -58 (no call follows) while another request's
// download of that URL has no file yet; paramErr for a bad name; memFullErr.
int32_t PlFetchSound(WindowRef window, char const* name, BrmSoundProc callback, BrmRefCon refcon);
int32_t PlFetchData(WindowRef window, char const* name, BrmDataProc callback, BrmRefCon refcon, uint8_t reload);
// Plays a RIFF/WAVE image whose size its RIFF header gives. paramErr, with nothing played, for a
// block that does not begin "RIFF" or declares more than kPlMaxWaveBytes.
int32_t PlPlaySoundData(void const* wave, uint8_t flush, uint8_t loop);
void PlStopSounds();
constexpr uint32_t kPlMaxWaveBytes = 64u << 20;

// Decodes a PNG or JPEG held in file into *image (32 bits) and, for a PNG with transparency,
// *mask (8-bit grey); the caller owns both (DVF_DisposePixMap). Outputs are cleared first and
// stay null on any error. 0; 0 with no outputs for data of another kind ("Could not load file"
// in the active chat window's log); memFullErr for a picture past kMaxPixSide or kMaxPixArea;
// the decoder's or the offscreens' error.
int32_t PlRenderImage(Handle file, Rect* frame, PixMapHandle* image, PixMapHandle* mask);

// The size a PNG's header or a JPEG's frame header declares, in full; false when the data is
// neither or its header cannot be read.
bool PlPictureSize(uint8_t const* data, size_t size, uint32_t* width, uint32_t* height);

}
