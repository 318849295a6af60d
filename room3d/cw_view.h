#pragma once
// The 3-D view of a chat window: the GL context attached to the window while its room is 3-D,
// the walk through the room with the mouse and the arrow keys, and the frame (sky, terrain,
// objects, avatar cards, then the band with the position, the status and the chat line).

#include "chat/cw_window.h"
#include "platform/gl/agl.h"
#include "platform/mac_types.h"

#include <cstdint>

class CwGroundPlainCls;

// Eye height above the user's feet, and how far an arrow key moves the user a tick.
constexpr float kCwEyeHeight = 1.5f;
constexpr float kCwStepPerTick = 0.07450667f;
// The most ticks one pass moves for: a stall or a modal loop does not make the user leap.
constexpr uint32_t kCwMaxElapsedTicks = 6;
constexpr int16_t kCw3DWidth = 1024;
constexpr int16_t kCw3DHeight = 768;

// Attaches a GL context to the window and sizes it for the 3-D view; false (logged, nothing
// left attached) when GL cannot serve it. The caller holds the GL lock.
bool cwSetUp3DView(CwInfoHdl record);
// Frees the view's context, fonts, chat line and card. The caller holds the GL lock.
void cwTearDown3DView(CwInfoHdl record);
// One frame into the window (the window's context is made current).
void cwDrawGL(CwInfoHdl record);
void cwUpdateProjection(CwInfoHdl record, int32_t width, int32_t height, float nearDistance, float farDistance);
void cwUpdateModelView(CwInfoHdl record);
void cwResetCamera(CwInfoHdl record);
void CwSetLighting(int16_t mode);
// Logs "*** AGL Error %s" when AGL has an error, and returns it (0: none).
GLenum cwReportAGLError(CwInfoHdl record);
// The navigation step of a heartbeat pass in 3-D: true when a frame is wanted (the view moved).
bool cwNavigate3D(CwInfoHdl record, uint32_t now);

namespace room3d {

// What the walk works on: the user's feet and angles, the eye, the mouse and the last tick.
struct NavStateRec {
    float pos[3];
    float angles[3];  // Pitch, yaw, roll of the user: set when it moves.
    float pitch;      // The view's angles, turned by the mouse.
    float yaw;
    float camera[3];
    Point lastMouse;
    uint32_t lastTick; // 0: none yet.
};
struct NavKeysRec {
    bool up, down, left, right;
};
// One pass: the mouse turns the view, held arrows move the user for the ticks since the last
// pass (at most kCwMaxElapsedTicks), never below the ground (-100 without a terrain). True
// when the user moved.
bool Navigate(NavStateRec& state, uint32_t now, Point mouse, NavKeysRec keys, CwGroundPlainCls const* ground);
// The status area drawn into the frame's band.
void DrawStatusGL(CwStatusRec* status);
// The view's chat line: a key, its text, emptied.
void EntryKey(CwInfoHdl record, uint8_t key);
size_t EntryText(CwInfoHdl record, uint8_t* out, size_t max);
void EntryClear(CwInfoHdl record);
// The user's card texture from its avatar's texels (160 by 160 RGBA, bottom row first), in the
// window's context, the GL lock held; and its release.
OSErr UploadAvatarTexture(CwInfoHdl record, CwUserRec* user, uint8_t const* rgba);
void FreeAvatarTexture(CwUserRec* user);
// Frames the window has drawn in 3-D since it opened (tests check that an idle view draws none).
uint32_t FrameCount(CwInfoHdl record);

}
