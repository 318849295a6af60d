// The 3-D view of a chat window: set-up and teardown, navigation, and the frame.

#include "room3d/cw_view.h"

#include "chat/cw_object.h"
#include "chat/cw_users.h"
#include "platform/event/event.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/resource/resource.h"
#include "platform/thread/thread.h"
#include "platform/window/window.h"
#include "room3d/cw_gl.h"
#include "room3d/cw_obj.h"
#include "room3d/cw_terrain.h"
#include "shell/cm_colors.h"
#include "shell/dvf_framework.h"
#include "shell/lg_log.h"
#include "shell/ma_prefs.h"

#include <GL/glu.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Runs a window's 3-D view from its context to its last frame. cwSetUp3DView makes the context,
// fonts, chat field and avatar card and stores them in the window's record, and cwTearDown3DView
// releases them. In between, cwNavigate3D turns mouse and arrow keys into a camera and a position
// for the user, with the arithmetic in room3d::Navigate, and cwDrawGL paints the room from that
// camera with the status and chat band on top. Avatar pictures come in separately through
// room3d::UploadAvatarTexture, which asks for a frame by setting glFrameWanted.
constexpr float kDegToRad = 0.0174532925f;
// The near and far limits serve the projection as well as the distance tests for objects and
// terrain, so what is culled and what GL would clip stay in step.
constexpr float kNear = 0.1f;
constexpr float kFar = 4300;
// Half a card's side, so a card measures 1.75 units. cwDrawCards lifts it by this much to stand
// its lower edge on the user's position.
constexpr float kCardHalf = 0.875f;
// The floor used when a room has no built terrain; a walker can sink this far and no further.
constexpr float kNoGround = -100;
constexpr int16_t kBandHeight = 54;

int16_t cwSmallTextSize()
{
    // Before the preferences are loaded the size falls back to 10.
    return maPrefs ? int16_t(maPrefs->settings.smallTextSize) : 10;
}

AGLContext cwContext(CwInfoHdl record)
{
    return static_cast<AGLContext>((*record)->glContext);
}

CwGl_TEHandle cwField(CwInfoHdl record)
{
    return static_cast<CwGl_TEHandle>((*record)->glEntry);
}

// The card every user is drawn on: white in front, where the avatar's picture shows, dark behind.
GLuint cwBuildCard()
{
    GLuint const list = glGenLists(1);
    // Without a list there is no card, and cwDrawCards then draws nobody.
    if (!list)
        return 0;
    float const white[4] = { 1, 1, 1, 1 }, black[4] = { 0, 0, 0, 1 };
    float const h = kCardHalf;
    glNewList(list, GL_COMPILE);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, white);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 0);
    // The front faces -z, and from that side +x lies to the left. The texture's s therefore runs
    // against x, 1 at -h and 0 at h, so that the picture is not mirrored.
    glBegin(GL_QUADS);
    glColor4f(1, 1, 1, 0.1f);
    glNormal3f(0, 0, -1);
    glTexCoord2f(1, 0);
    glVertex3f(-h, -h, 0);
    glTexCoord2f(0, 0);
    glVertex3f(h, -h, 0);
    glTexCoord2f(0, 1);
    glVertex3f(h, h, 0);
    glTexCoord2f(1, 1);
    glVertex3f(-h, h, 0);
    glEnd();
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, black);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    // The back lies 0.01 behind the front, so the two do not fight over the same depth. It carries
    // the same texture coordinates, so the avatar's outline shows from behind, darkened by the
    // black material.
    glBegin(GL_QUADS);
    glColor4f(0, 0, 0, 0.1f);
    glNormal3f(0, 0, 1);
    glTexCoord2f(1, 0);
    glVertex3f(-h, -h, 0.01f);
    glTexCoord2f(1, 1);
    glVertex3f(-h, h, 0.01f);
    glTexCoord2f(0, 1);
    glVertex3f(h, h, 0.01f);
    glTexCoord2f(0, 0);
    glVertex3f(h, -h, 0.01f);
    glEnd();
    glEndList();
    return list;
}

void cwQuad(float left, float top, float right, float bottom)
{
    glVertex3f(left, top, 0);
    glVertex3f(right, top, 0);
    glVertex3f(right, bottom, 0);
    glVertex3f(left, bottom, 0);
}

// A text in the current GL font, the colour set before the raster position takes it.
void cwText(float h, float v, std::string const& text, float r, float g, float b)
{
    glColor4f(r, g, b, 1);
    CwGl_MoveTo(h, v);
    // Cut at 255 characters, the same limit cwWidth measures with, so a long text and its measured
    // width agree.
    CwGl_DrawText(text.data(), 0, int32_t(std::min<size_t>(text.size(), 255)));
}

std::string cwLabel(int16_t index)
{
    Str255 label;
    // A Pascal string: the first byte is the length. Zeroing it first yields an empty label if the
    // resource lookup fills in nothing.
    label[0] = 0;
    GetIndString(label, kCwStatusLabelsID, index);
    return std::string(reinterpret_cast<char const*>(label + 1), label[0]);
}

// Measures in the current port's font. The caller must have set the port and called cwSetTextFont,
// or the widths will not match the GL text.
int16_t cwWidth(std::string const& text)
{
    return TextWidth(text.data(), 0, int16_t(std::min<size_t>(text.size(), 255)));
}

// The font and size the view's GL font lists are built with, so that QuickDraw's measurements hold
// for text drawn by GL.
void cwSetTextFont()
{
    TextFont(applFont);
    TextSize(cwSmallTextSize());
    TextFace(0);
}

void cwWantFrame(CwInfoHdl record)
{
    (*record)->glFrameWanted = 1;
    // The flag alone would wait until the event loop next woke for some other reason.
    platform::WakeSoon();
}

}

// ---- Set-up and teardown ---------------------------------------------------------------------

GLenum cwReportAGLError(CwInfoHdl record)
{
    // Reading the error also clears it, so the code is returned for callers that need it after it
    // was logged. A null record is allowed and only skips the log line.
    GLenum const code = aglGetError();
    if (code != AGL_NO_ERROR && record && (*record)->window) {
        char line[160];
        std::snprintf(line, sizeof line, "*** AGL Error %s", reinterpret_cast<char const*>(aglErrorString(code)));
        CwLogMessage((*record)->window, line);
    }
    return code;
}

void cwResetCamera(CwInfoHdl record)
{
    float* p = (*record)->cameraPos;
    p[0] = 0;
    // Navigate keeps the eye this far above the walker's feet, so this start puts the feet at
    // height 0.
    p[1] = kCwEyeHeight;
    p[2] = -12;
    float* d = (*record)->cameraDir;
    d[0] = 0;
    d[1] = 0;
    d[2] = 12;
    float* u = (*record)->cameraUp;
    u[0] = 0;
    u[1] = 1;
    u[2] = 0;
    (*record)->fieldOfView = 80;
}

// Sets up light 0 and the light model. Modes 1 to 4 combine two switches: 3 and 4 light both sides
// of a face, 2 and 4 use a local viewer, so mode 3 is two-sided with a distant viewer. Any other
// mode leaves both switches as they are.
void CwSetLighting(int16_t mode)
{
    float const ambient[4] = { 0.3f, 0.3f, 0.3f, 1 };
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    if (mode >= 1 && mode <= 4) {
        glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, mode >= 3 ? GL_TRUE : GL_FALSE);
        glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, mode % 2 == 0 ? GL_TRUE : GL_FALSE);
    }
    float const position[4] = { 0, 3900, 0, 1 }, white[4] = { 1, 1, 1, 1 };
    // GL transforms the position by the model-view matrix in force at this call. The last
    // component is 1, so this is a lamp at a place, not a direction. cwDrawGL moves it at each
    // frame.
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_SPECULAR, white);
    glEnable(GL_LIGHT0);
}

// Returns false when no context can be made or attached. What was created is destroyed by then and
// the record's GL fields are untouched, so the caller can go on in 2-D. On success the context
// stays current, and the record owns all that cwTearDown3DView frees.
bool cwSetUp3DView(CwInfoHdl record)
{
    WindowRef window = (*record)->window;
    // A pixel format and a context; without both the room stays 2-D.
    GLint const attributes[] = { AGL_RGBA, AGL_DOUBLEBUFFER, AGL_DEPTH_SIZE, 32, AGL_NONE };
    AGLPixelFormat format = aglChoosePixelFormat(nullptr, 0, attributes);
    (void)cwReportAGLError(record); // Logged there.
    AGLContext context = format ? aglCreateContext(format, nullptr) : nullptr;
    (void)cwReportAGLError(record);
    if (!context) {
        aglDestroyPixelFormat(format);
        return false;
    }
    // The window at the view's size, so the drawable is made at it.
    SizeWindow(window, kCw3DWidth, kCw3DHeight, true);
    // A context that cannot draw into the window is no view: it goes, and the room stays 2-D.
    bool const attached = aglSetDrawable(context, GetWindowPort(window)) && aglSetCurrentContext(context);
    if (!attached) {
        (void)cwReportAGLError(record);
        (void)aglDestroyContext(context); // Ignored: nothing was drawn with it.
        aglDestroyPixelFormat(format);
        return false;
    }
    // One retrace for each swap, which keeps a swap from tearing the picture and limits the frame
    // rate to the display's.
    GLint const interval = 1;
    (void)aglSetInteger(context, AGL_SWAP_INTERVAL, &interval); // Accepted always.
    (*record)->pixelFormat = format;
    (*record)->glContext = context;
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_MULTISAMPLE);
    glShadeModel(GL_SMOOTH);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glFrontFace(GL_CCW);
    glPolygonOffset(1.5f, 1);
    glClearColor(0, 0, 0, 1);
    (void)CwGl_SetUpARB_multitexture(); // Asked as the view always has; nothing uses it.
    cwResetCamera(record);
    (*record)->pitch = 0;
    (*record)->yaw = 0;
    (*record)->glBoldFontLists = CwObj_BuildFontGL(context, applFont, true, cwSmallTextSize());
    (*record)->glFontLists = CwObj_BuildFontGL(context, applFont, false, cwSmallTextSize());
    // The plain font is made the current one; the bold lists are only kept in the record.
    CwGl_SetFont((*record)->glFontLists);
    Rect port;
    GetWindowPortBounds(window, &port);
    glViewport(0, 0, port.right - port.left, port.bottom - port.top);
    // The chat line, three lines high at the bottom; the status beside it at its height.
    platform::PortSaver saver;
    // Font measurements belong to a port, so the window's port is set first. The saver puts the
    // former port back when the function ends.
    SetPortWindowPort(window);
    cwSetTextFont();
    FontInfo info;
    GetFontInfo(&info);
    int16_t const lineHeight = int16_t(info.ascent + info.descent + info.leading);
    Rect chat = (*record)->entryRect;
    // Room for three lines plus margins. With a line height of 12 and a port 400 high, top is 400
    // - 36 - 11 = 353 and bottom is 353 + 36 + 6 = 395. Whatever the font, 5 pixels stay free
    // below.
    chat.top = int16_t(port.bottom - 3 * lineHeight - 11);
    chat.bottom = int16_t(chat.top + 3 * lineHeight + 6);
    (*record)->entryRect = chat;
    (*record)->statusRect.top = chat.top;
    (*record)->statusRect.bottom = chat.bottom;
    (*record)->statusLine.statusRect = (*record)->statusRect;
    (*record)->glEntry = CwGl_TEStyleNew(&chat, &chat);
    CwSetLighting(1);
    // One card serves every user: only the texture and the matrix differ from one to the next.
    // Should the memory be refused, the view still works, without cards.
    auto* card = reinterpret_cast<CwObjRec*>(NewPtrClear(sizeof(CwObjRec)));
    if (card) {
        card->hidden = 1;
        // The box matches the two quads cwBuildCard draws, the back one 0.01 behind; change them
        // together.
        card->box = { { -kCardHalf, -kCardHalf, 0 }, { kCardHalf, kCardHalf, 0.01f } };
        card->displayList = cwBuildCard();
    }
    (*record)->ownAvatarObj = card;
    // The users already here get their cards' pictures in this view.
    for (CwUserRec* u = (*record)->usersHead; u; u = u->next)
        (void)cwPrp_texture(record, u); // Ignored: a refused texture is logged; that card stays blank.
    // Navigation starts afresh: no leap for the time the view was away.
    (*record)->lastNavTick = 0;
    (*record)->glNavKeys = 0;
    // The first frame is asked for here, or the window would stay unpainted until something else
    // happened.
    cwWantFrame(record);
    return true;
}

// Does nothing without a context, and clears each field it frees, so a second call finds nothing
// to do. The users' textures are not touched here; room3d::FreeAvatarTexture deletes those.
void cwTearDown3DView(CwInfoHdl record)
{
    AGLContext context = cwContext(record);
    if (!context)
        return;
    (void)aglSetCurrentContext(context); // Ignored: the names are the root's either way.
    // A font is a run of 256 lists, one for each byte value, with the first one's number in the
    // record. This and the deletions below need a current context, so the context itself goes
    // last.
    for (uint32_t* fonts : { &(*record)->glFontLists, &(*record)->glBoldFontLists }) {
        if (*fonts)
            glDeleteLists(*fonts, 256);
        *fonts = 0;
    }
    // The current font may be one of those just deleted, so it is reset as well.
    CwGl_SetFont(0);
    if (CwGl_TEHandle field = cwField(record))
        CwGl_TEDelete(field);
    (*record)->glEntry = nullptr;
    if (CwObjRec* card = (*record)->ownAvatarObj) {
        if (card->displayList)
            glDeleteLists(card->displayList, 1);
        DisposePtr(reinterpret_cast<Ptr>(card));
    }
    (*record)->ownAvatarObj = nullptr;
    (void)aglDestroyContext(context); // Ignored: it goes either way.
    aglDestroyPixelFormat(static_cast<AGLPixelFormat>((*record)->pixelFormat));
    (*record)->glContext = nullptr;
    (*record)->pixelFormat = nullptr;
    (*record)->glFrameWanted = 0;
}

// ---- Navigation ------------------------------------------------------------------------------

bool room3d::Navigate(NavStateRec& s, uint32_t now, Point mouse, NavKeysRec keys, CwGroundPlainCls const* ground)
{
    // The first pass only notes the time and where the mouse is.
    if (s.lastTick == 0) {
        // A lastTick of 0 means that navigation starts afresh, so a clock that reads exactly 0 is
        // stored as 1.
        s.lastTick = now ? now : 1;
        s.lastMouse = mouse;
        return false;
    }
    // A stall or a modal loop counts as a few ticks, not as all of them.
    uint32_t const elapsed = std::min(now - s.lastTick, kCwMaxElapsedTicks);
    // The difference above is taken on unsigned numbers, so a tick counter that wraps still gives
    // the true gap: from 4294967291 to 5 it is 10.
    s.lastTick = now;
    // Mouse look, a degree a pixel.
    auto wrap = [](float a) {
        // Brings an angle back into one turn. fmod keeps the sign, so 365 becomes 5 at once, while
        // -10 stays -10 and needs the 360 added to become 350.
        a = std::fmod(a, 360.0f);
        return a < 0 ? a + 360 : a;
    };
    if (mouse.h != s.lastMouse.h || mouse.v != s.lastMouse.v) {
        // Moving the mouse 5 pixels right adds 5 degrees of yaw. Moving it down raises the pitch,
        // which tilts the view downwards.
        s.yaw = wrap(s.yaw + float(mouse.h - s.lastMouse.h));
        s.pitch = wrap(s.pitch + float(mouse.v - s.lastMouse.v));
        s.lastMouse = mouse;
    }
    // The last arrow tested sets the step and the ground direction.
    float const yaw = s.yaw * kDegToRad, pitch = s.pitch * kDegToRad;
    float d[3] = { 0, 0, 0 };
    float step = 0;
    // Distance grows with the time passed, so the walking speed does not depend on the frame rate.
    float const move = float(elapsed) * kCwStepPerTick;
    if (keys.down) {
        step = move;
        d[0] = -std::sin(yaw);
        d[1] = std::sin(pitch);
        d[2] = std::cos(yaw);
    }
    // At yaw 0 this heads for -z, at yaw 90 for +x, which is where the camera looks. A positive
    // pitch looks down, hence the minus on the vertical part. The down arrow is the exact
    // opposite.
    if (keys.up) {
        step = move;
        d[0] = std::sin(yaw);
        d[1] = -std::sin(pitch);
        d[2] = -std::cos(yaw);
    }
    // A sidestep uses the heading turned by a quarter: at yaw 0, a is 90 and the direction is -x.
    // The vertical part is not set, so a sidestep on its own stays level. The right arrow turns
    // the other way, giving a = 270 and +x.
    if (keys.left) {
        float a = s.yaw + 90;
        if (a >= 360)
            a -= 360;
        step = move;
        d[0] = -std::sin(a * kDegToRad);
        d[2] = std::cos(a * kDegToRad);
    }
    if (keys.right) {
        float a = s.yaw - 90;
        if (a < 0)
            a += 360;
        step = move;
        d[0] = -std::sin(a * kDegToRad);
        d[2] = std::cos(a * kDegToRad);
    }
    // No arrow, or no time passed. Yaw, pitch, time and mouse are already updated in s, so the
    // caller has to compare the angles itself to notice a turn.
    if (step == 0)
        return false;
    // getElevation gives 0 off the grid, so beyond a terrain's edge the floor is 0, whereas a room
    // with no built terrain uses kNoGround.
    float const floor = ground && ground->built ? ground->getElevation(s.pos[0], s.pos[2]) : kNoGround;
    float const p[3] = { s.pos[0] + step * d[0], s.pos[1] + step * d[1], s.pos[2] + step * d[2] };
    // The feet never end below the floor: with a floor of 2, a step that would lead to 1.5 ends at
    // 2. The eye is set from the corrected height, which keeps the two exactly kCwEyeHeight apart.
    float const y = std::max(floor, p[1]);
    s.camera[0] = p[0];
    s.camera[1] = y + kCwEyeHeight;
    s.camera[2] = p[2];
    s.pos[0] = p[0];
    s.pos[1] = y;
    s.pos[2] = p[2];
    // Pitch, then yaw, then roll: cwDrawCards reads a user's angles in the same order.
    s.angles[0] = s.pitch;
    s.angles[1] = s.yaw;
    s.angles[2] = 0;
    return true;
}

// Copies the record into a NavStateRec, lets Navigate advance it by one pass and copies the result
// back. Returns true when the view has moved or turned.
bool cwNavigate3D(CwInfoHdl record, uint32_t now)
{
    WindowRef window = (*record)->window;
    CwUserRec* own = (*record)->ownUser;
    room3d::NavStateRec s {};
    float const* camera = (*record)->cameraPos;
    if (own) {
        for (int i = 0; i < 3; ++i) {
            s.pos[i] = own->pos3D[i];
            s.angles[i] = own->angles3D[i];
        }
    } else {
        // Not in the room yet: the eye walks alone.
        s.pos[0] = camera[0];
        // Navigate works from the feet and adds the eye height again, so it is taken off here;
        // otherwise the eye would rise by that height at each step.
        s.pos[1] = camera[1] - kCwEyeHeight;
        s.pos[2] = camera[2];
    }
    for (int i = 0; i < 3; ++i)
        s.camera[i] = camera[i];
    s.pitch = (*record)->pitch;
    s.yaw = (*record)->yaw;
    s.lastTick = (*record)->lastNavTick;
    s.lastMouse = (*record)->glLastMouse;
    platform::PortSaver saver;
    // GetMouse answers in the current port's coordinates, so the window's port must be set before
    // it is called.
    SetPortWindowPort(window);
    Point mouse;
    GetMouse(&mouse);
    room3d::NavKeysRec const keys { IsKeyDown(kVK_UpArrow), IsKeyDown(kVK_DownArrow), IsKeyDown(kVK_LeftArrow),
        IsKeyDown(kVK_RightArrow) };
    CwRoomRec** room = (*record)->room;
    // Kept for the comparison below, because Navigate returns false for a turn without a step.
    float const pitch = s.pitch, yaw = s.yaw;
    bool const moved = room3d::Navigate(s, now, mouse, keys, room ? (*room)->groundPlain : nullptr);
    (*record)->lastNavTick = s.lastTick;
    (*record)->glLastMouse = s.lastMouse;
    (*record)->pitch = s.pitch;
    (*record)->yaw = s.yaw;
    bool changed = moved || pitch != s.pitch || yaw != s.yaw;
    // Only a step changes the user's place and angles. Turning on the spot changes the view alone
    // and sends nothing to the world.
    if (moved) {
        for (int i = 0; i < 3; ++i)
            (*record)->cameraPos[i] = s.camera[i];
        if (own) {
            for (int i = 0; i < 3; ++i) {
                own->pos3D[i] = s.pos[i];
                own->angles3D[i] = s.angles[i];
            }
            // Sent only when it differs from what the world has.
            CwVectorRec const pos { s.pos[0], s.pos[1], s.pos[2] }, angles { s.angles[0], s.angles[1], s.angles[2] };
            CwVectorRec const sentPos { own->sentPos3D[0], own->sentPos3D[1], own->sentPos3D[2] };
            CwVectorRec const sentAngles { own->sentAngles3D[0], own->sentAngles3D[1], own->sentAngles3D[2] };
            if (!CwGl_EqualVector(pos, sentPos) || !CwGl_EqualVector(angles, sentAngles))
                (void)cwSend3DMoveRequest(record, own); // Ignored: a lost connection is noticed by the transport.
        }
    }
    // While an arrow is held the walk goes on at the next tick; an idle view sleeps.
    if (keys.up || keys.down || keys.left || keys.right)
        platform::WakeAtTick(now + 1);
    return changed;
}

// ---- The frame -------------------------------------------------------------------------------

void cwUpdateProjection(CwInfoHdl record, int32_t width, int32_t height, float, float)
{
    // The camera goes into the projection matrix, not the model-view one. The model-view matrix
    // thus holds only world placement, which is why the drawing code can start each object from
    // the identity and give light positions in world coordinates. For a vertex the calls apply in
    // reverse: shift by the camera, turn by yaw, tilt by pitch, then project.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // A window of no height would divide by zero, so it counts as square.
    gluPerspective(45, height > 0 ? double(width) / height : 1.0, kNear, kFar);
    glRotatef((*record)->pitch, 1, 0, 0);
    glRotatef((*record)->yaw, 0, 1, 0);
    float const* c = (*record)->cameraPos;
    glTranslatef(-c[0], -c[1], -c[2]);
}

void cwUpdateModelView(CwInfoHdl)
{
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

namespace {

void cwObjectMaterial(CwObjRec const* o)
{
    CwTextureRec const* t = o->texture;
    // Until its colour picture is in and uploaded, a textured object is drawn in the plain
    // material below, grey in front and green behind.
    if (t && t->glName && t->colourLoaded) {
        float const none[4] = { 0, 0, 0, 0 }, white[4] = { 1, 1, 1, 1 };
        glBindTexture(GL_TEXTURE_2D, t->glName);
        glColor4f(1, 1, 1, 1);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, none);
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, white);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 0);
    } else {
        float const grey[4] = { 0.5f, 0.5f, 0.5f, 1 }, back[4] = { 0, 0.5f, 0, 1 };
        glColor4f(0.5f, 0.5f, 0.5f, 1);
        glBindTexture(GL_TEXTURE_2D, 0);
        glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, grey);
        glMaterialfv(GL_BACK, GL_AMBIENT_AND_DIFFUSE, back);
    }
}

void cwDrawObjects(CwInfoHdl record, CwObjRec* objects)
{
    float const* cam = (*record)->cameraPos;
    // Set before any CwObj_Render call, so that objects are rendered for the camera this frame
    // uses.
    room3d::gRenderCamera = { cam[0], cam[1], cam[2] };
    CwObjRec* transparent = nullptr;
    // Opaque objects at once; transparent ones far to near.
    for (CwObjRec* o = objects; o; o = o->next) {
        CwGl_Vector const at = CwGl_Vector(o->position) + CwGl_Vector(o->centre) - CwGl_Vector(cam[0], cam[1], cam[2])
            - CwGl_Vector(o->halfExtents);
        float const d = at.length();
        // Written as !(d <= kFar) so that a distance that is not a number is dropped too. Such a
        // value would also upset the ordering of the transparent list.
        if (o->hidden || !(d <= kFar) || d < kNear)
            continue;
        if (o->transparent) {
            o->distance = d;
            // Inserts by distance, farthest first: objects at 5, 9 and 7 end up as 9, 7, 5.
            // Blending needs this order, because a nearer surface must mix with what already lies
            // behind it.
            CwObjRec** slot = &transparent;
            while (*slot && (*slot)->distance > o->distance)
                slot = &(*slot)->nextTransparent;
            o->nextTransparent = *slot;
            *slot = o;
            continue;
        }
        // Each object starts from the identity, so one object's placement cannot leak into the
        // next. The camera is not lost, being in the projection matrix.
        glLoadIdentity();
        glPushMatrix();
        glTranslatef(o->position.x, o->position.y, o->position.z);
        cwObjectMaterial(o);
        if (o->displayList)
            glCallList(o->displayList);
        for (CwObjRec* child = o->firstChild; child; child = child->next) {
            if (child->displayList)
                glCallList(child->displayList);
            // Every grandchild and its siblings: a group whose faces change material holds its
            // runs side by side, and walking only the first would leave the others undrawn.
            if (child->firstChild)
                CwObj_Render(child->firstChild, record, 1, true, false, nullptr);
        }
        glPopMatrix();
    }
    // cwDrawCards runs after this and enables blending without choosing a function of its own.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    while (CwObjRec* o = transparent) {
        // Each object is unlinked as it is drawn, so no link from this frame is left in an object
        // that may be hidden or freed by the next.
        transparent = o->nextTransparent;
        o->nextTransparent = nullptr;
        glLoadIdentity();
        glPushMatrix();
        glTranslatef(o->position.x, o->position.y, o->position.z);
        // Two passes an object: the first, unblended, is given sub to collect what has to wait,
        // and the second draws that list with blending on.
        CwObjRec* sub = nullptr;
        CwObj_Render(o, record, 1, false, false, &sub);
        glEnable(GL_BLEND);
        CwObj_Render(sub, record, 0, false, true, nullptr);
        glDisable(GL_BLEND);
        glPopMatrix();
    }
}

void cwDrawCards(CwInfoHdl record)
{
    CwObjRec const* card = (*record)->ownAvatarObj;
    if (!card || !card->displayList)
        return;
    glEnable(GL_BLEND);
    // Clear texels leave no depth behind, so a card's empty corners never hide the cards after it.
    glAlphaFunc(GL_GREATER, 0);
    glEnable(GL_ALPHA_TEST);
    for (CwUserRec* u = (*record)->usersHead; u; u = u->next) {
        // The eye stands inside its own card: it would hide the room.
        if (u == (*record)->ownUser)
            continue;
        // Such a position would spoil the matrix, so the user is left out until a usable one is
        // set.
        if (!std::isfinite(u->pos3D[0]) || !std::isfinite(u->pos3D[1]) || !std::isfinite(u->pos3D[2]))
            continue;
        glLoadIdentity();
        glPushMatrix();
        glBindTexture(GL_TEXTURE_2D, u->glTexture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        // The position is at the user's feet and the card's origin at its centre, so the card is
        // raised by half its height.
        glTranslatef(u->pos3D[0], u->pos3D[1] + kCardHalf, u->pos3D[2]);
        // These turns undo the camera's for the same angles, so a card faces where its user looks.
        // At yaw 90 the front, which starts towards -z, points to +x, the way Navigate walks at
        // that yaw. The order yaw, pitch, roll matters.
        glRotatef(u->angles3D[1], 0, -1, 0);
        glRotatef(u->angles3D[0], -1, 0, 0);
        glRotatef(u->angles3D[2], 0, 0, -1);
        glCallList(card->displayList);
        glPopMatrix();
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // The alpha test and blending are switched off again, or they would carry over into whatever
    // is drawn next.
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
}

}

// The status area in the frame's band: labels twice (a black shadow a pixel higher, then white),
// names, the status text and counts in green, with the geometry of the 2-D status line.
void room3d::DrawStatusGL(CwStatusRec* status)
{
    // Needs the view's context current and the band's pixel matrices loaded, as cwDrawGL arranges
    // before calling it.
    if (!status || !status->window)
        return;
    // cwWidth measures in the current port, so the window's port and the small text font are set
    // although GL does the drawing.
    platform::PortSaver saver;
    SetPortWindowPort(status->window);
    cwSetTextFont();
    FontInfo info;
    GetFontInfo(&info);
    int16_t const lineHeight = int16_t(info.ascent + info.descent + info.leading);
    Rect const& r = status->statusRect;
    // QuickDraw's 16-bit colour parts become GL's range from 0 to 1.
    float const green[3] = { CMTextGrnClr.red / 65535.0f, CMTextGrnClr.green / 65535.0f, CMTextGrnClr.blue / 65535.0f };
    auto label = [&](float h, float v, std::string const& text) {
        cwText(h, v - 1, text, 0, 0, 0);
        cwText(h, v, text, 1, 1, 1);
    };
    // A missing name counts as empty, and then only its label is drawn.
    char const* values[2] = { status->siteName ? status->siteName : "", status->roomName ? status->roomName : "" };
    for (int i = 0; i < 2; ++i) {
        float const baseline = float(r.top + info.ascent + info.leading + i * lineHeight);
        std::string const text = cwLabel(int16_t(i + 1));
        label(float(r.left + 35), baseline, text);
        // The label starts 35 pixels in and the value 40 plus the label's width, which leaves a
        // gap of 5.
        if (values[i][0])
            cwText(float(r.left + cwWidth(text) + 40), baseline, values[i], green[0], green[1], green[2]);
    }
    float const baseline3 = float(r.top + info.ascent + info.leading + 2 * lineHeight);
    // A status message takes the third line from the user counts for as long as it is set. It is a
    // Pascal string, length byte first.
    if (status->statusText[0]) {
        std::string const text(reinterpret_cast<char const*>(status->statusText + 1), status->statusText[0]);
        // Centred: in a rectangle 200 wide, a text of 60 starts at 100 - 30 = 70.
        cwText(float(r.left + (r.right - r.left) / 2 - cwWidth(text) / 2), baseline3, text, green[0], green[1], green[2]);
    } else if (status->connected) {
        float h = float(r.left + 35);
        // Draws one piece and moves h on by its width, so the four pieces join up whatever the
        // length of the numbers.
        auto part = [&](std::string const& text, bool isLabel) {
            if (isLabel)
                label(h, baseline3, text);
            else
                cwText(h, baseline3, text, green[0], green[1], green[2]);
            h += float(cwWidth(text));
        };
        uint16_t const roomUsers = status->roomUsers ? *status->roomUsers : 0;
        uint16_t const worldUsers = status->worldUsers ? *status->worldUsers : 0;
        char here[16], world[16];
        std::snprintf(here, sizeof here, " %d ", int(roomUsers));
        if (worldUsers)
            std::snprintf(world, sizeof world, " %d", int(worldUsers));
        else
            std::snprintf(world, sizeof world, " ??");
        part(cwLabel(3), true);
        part(here, false);
        part(cwLabel(4), true);
        part(world, false);
    }
}

// Paints one whole frame: sky, terrain, objects, cards, then the flat band, and swaps. The order
// counts, since blended parts need what lies behind them in place. The caller's GL context is put
// back at the end.
void cwDrawGL(CwInfoHdl record)
{
    AGLContext context = cwContext(record);
    if (!context)
        return;
    AGLContext const previous = aglGetCurrentContext();
    if (!aglSetCurrentContext(context))
        return;
    Rect port;
    GetWindowPortBounds((*record)->window, &port);
    int32_t const W = port.right - port.left, H = port.bottom - port.top;
    CwRoomRec** room = (*record)->room;
    float const* cam = (*record)->cameraPos;
    cwUpdateProjection(record, W, H, kNear, kFar);
    cwUpdateModelView(record);
    CwGl_InitViewVolumePlanes();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_LIGHTING);
    glBindTexture(GL_TEXTURE_2D, 0);
    float const light[4] = { -80000, 2000, 0, 1 };
    // Given while the model-view matrix is the identity, so these are world coordinates, and the
    // light stays put when the camera moves.
    glLightfv(GL_LIGHT0, GL_POSITION, light);
    CwSkyDomeCls* sky = room ? (*room)->skyDome : nullptr;
    if (sky) {
        glPushMatrix();
        glDisable(GL_LIGHTING);
        // The dome follows the camera across the ground but not in height, so nobody can walk to
        // its edge.
        glTranslatef(cam[0], 0, cam[2]);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 0);
        glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
        glEnable(GL_COLOR_MATERIAL);
        sky->draw();
        glDisable(GL_COLOR_MATERIAL);
        glEnable(GL_LIGHTING);
        glPopMatrix();
    }
    // Fog values as the view has always set them; fog itself stays off.
    float const fog[4] = { 0.576f, 0.792f, 1, 1 };
    glFogfv(GL_FOG_COLOR, fog);
    glFogf(GL_FOG_START, 3000);
    glFogf(GL_FOG_END, 3900);
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glFogi(GL_FOG_COORD_SRC, GL_FOG_COORD);
    if (room && (*room)->groundPlain) {
        glLoadIdentity();
        glPushMatrix();
        glTranslatef(cam[0], 0, cam[2]);
        (*room)->groundPlain->draw(cam[0], cam[2], kNear, kFar, sky);
        glPopMatrix();
        // The objects need texturing, whatever state the terrain's drawing left it in.
        glEnable(GL_TEXTURE_2D);
    }
    glFogi(GL_FOG_COORD_SRC, GL_FRAGMENT_DEPTH);
    if (room)
        cwDrawObjects(record, (*room)->objects);
    cwDrawCards(record);
    // The band: coordinates are window pixels from the top left.
    glDisable(GL_FOG);
    // Remembered so that the depth test is only switched on again if it was on before the band.
    GLboolean const depth = glIsEnabled(GL_DEPTH_TEST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    GLint mode = GL_MODELVIEW;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // Maps window pixels to GL's -1 to 1, with y turned to run downwards. In a window 640 wide, x
    // = 160 becomes (160 - 320) * 2 / 640 = -0.5; y = 0 becomes 1 and y = H becomes -1. It must be
    // in place before any text or quad of the band.
    glScalef(2.0f / float(W), -2.0f / float(H), 1);
    glTranslatef(-float(W) / 2, -float(H) / 2, 0);
    float const fw = float(W), fh = float(H);
    // 11.1 The band's top edge, in the plane of the band.
    glBegin(GL_QUADS);
    glColor4f(0.5f, 0.5f, 0.5f, 1);
    glNormal3f(0, -0.5f, -0.5f);
    glVertex3f(0, fh - kBandHeight, 0);
    glVertex3f(529, fh - kBandHeight, 0);
    glVertex3f(534, fh - kBandHeight - 5, 0);
    glVertex3f(0, fh - kBandHeight - 5, 0);
    glEnd();
    // 11.2 The band, shaded down to its middle, then dark.
    int32_t const y0 = H - kBandHeight, y1 = H;
    // The band is 54 pixels high, so the shading covers its upper 27 rows, one quad each. The grey
    // falls by 0.5 / 27, about 0.0185 a row, from 0.75 to about 0.27 at the last. Half opacity
    // lets the room show through.
    int32_t const mid = y0 + (y1 - y0) / 2;
    float grey = 0.75f;
    float const fall = 0.5f / float(std::max(1, mid - y0));
    glBegin(GL_QUADS);
    for (int32_t y = y0; y < mid; ++y, grey -= fall) {
        glColor4f(grey, grey, grey, 0.5f);
        cwQuad(0, float(y), fw, float(y + 1));
    }
    glColor4f(0, 0, 0, 0.5f);
    cwQuad(0, float(mid), fw, float(y1));
    glEnd();
    // 11.3 Where the eye is.
    char where[96];
    std::snprintf(where, sizeof where, "%f, %f, %f", double(cam[0]), double(cam[1]), double(cam[2]));
    // The colour comes before the position, as in cwText: GL stores the current colour with the
    // raster position, and a later change would not reach the text.
    CwGl_RGBColor(&CMTextGrnClr);
    CwGl_MoveTo(fw - 300, fh - 50);
    CwGl_DrawCString(where);
    // 11.4
    room3d::DrawStatusGL(&(*record)->statusLine);
    // 11.5, 11.6 The chat line.
    Rect const chat = (*record)->entryRect;
    // The dark field and the light line under it show that the chat line is active; its text is
    // drawn in either case.
    if ((*record)->entryActive) {
        glBegin(GL_QUADS);
        glColor4f(0.025f, 0.025f, 0.025f, 1);
        cwQuad(chat.left, chat.top, chat.right, chat.bottom);
        glColor4f(0.25f, 0.25f, 0.25f, 1);
        cwQuad(chat.left, chat.bottom, chat.right, float(chat.bottom + 1));
        glEnd();
    }
    if (CwGl_TEHandle field = cwField(record)) {
        glColor4f(1, 1, 1, 1);
        CwGl_TEUpdate(&chat, field);
    }
    // 11.7
    glMatrixMode(GL_PROJECTION);
    // Each matrix stack is popped under its own mode, and the mode found at the start comes back
    // last.
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GLenum(mode));
    glDisable(GL_BLEND);
    if (depth)
        glEnable(GL_DEPTH_TEST);
    aglSwapBuffers(context);
    (*record)->glFrameWanted = 0;
    // Counts finished frames only; a call that gave up for lack of a context does not raise it.
    ++(*record)->glFrames;
    (void)aglSetCurrentContext(previous); // Ignored: it was current before.
}

// Puts an avatar's picture into the user's texture, creating the texture at the first one. rgba
// must hold kCwCellSize by kCwCellSize pixels of four bytes. Returns paramErr when there is no 3-D
// view, user or picture.
OSErr room3d::UploadAvatarTexture(CwInfoHdl record, CwUserRec* user, uint8_t const* rgba)
{
    AGLContext context = cwContext(record);
    if (!context || !user || !rgba)
        return paramErr;
    // Held to the end of the function, so no other holder of the window's GL lock works in its
    // context meanwhile.
    platform::SemaphoreLock lock((*record)->glMutex);
    AGLContext const previous = aglGetCurrentContext();
    if (!aglSetCurrentContext(context))
        return OSErr(cwReportAGLError(record));
    if (!user->glTexture)
        glGenTextures(1, &user->glTexture);
    glBindTexture(GL_TEXTURE_2D, user->glTexture);
    // Clamped, because repeating would let the picture's opposite edge bleed into the card's rim.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    GLint const side = kCwCellSize;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    GLenum code = cwReportAGLError(record);
    GLint const mip = gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, side, side, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // The error was read, and so cleared, after the first upload. A later one replaces it, while
    // an early one is kept if the mipmaps went well.
    if (GLenum const later = cwReportAGLError(record); later != AGL_NO_ERROR)
        code = later;
    glBindTexture(GL_TEXTURE_2D, 0);
    (void)aglSetCurrentContext(previous); // Ignored: it was current before.
    cwWantFrame(record);
    // An AGL error takes precedence over GLU's result, which is 0 on success.
    if (code != AGL_NO_ERROR)
        return OSErr(code);
    return mip == 0 ? OSErr(noErr) : OSErr(mip);
}

// Deleting needs a current context, so the root steps in when there is none. The name is cleared
// even if GL never started, so a second call does nothing.
void room3d::FreeAvatarTexture(CwUserRec* user)
{
    if (user->glTexture && platform::GlStarted()) {
        if (!aglGetCurrentContext())
            (void)platform::GlMakeRootCurrent(); // Ignored: GL started, the root is there.
        glDeleteTextures(1, &user->glTexture);
    }
    user->glTexture = 0;
}

uint32_t room3d::FrameCount(CwInfoHdl record)
{
    return (*record)->glFrames;
}

void room3d::EntryKey(CwInfoHdl record, uint8_t key)
{
    if (CwGl_TEHandle field = cwField(record)) {
        // The field measures in the window's port, as it was made.
        platform::PortSaver saver;
        SetPortWindowPort((*record)->window);
        CwGl_TEKey(int16_t(key), field);
    }
}

// Copies at most max bytes of the chat line into out and returns how many; no terminator is added.
// A text of 10 with max 4 gives 4. Without a field the answer is 0.
size_t room3d::EntryText(CwInfoHdl record, uint8_t* out, size_t max)
{
    CwGl_TEHandle field = cwField(record);
    if (!field)
        return 0;
    // The length is a signed 16-bit number, so a negative one is raised to 0 before it becomes a
    // size, where it would turn into a huge count.
    size_t const length = std::min(size_t(std::max<int16_t>((*field)->teLength, 0)), max);
    Handle text = CwGl_TEGetText(field);
    if (text && length)
        std::memcpy(out, *text, length);
    return length;
}

void room3d::EntryClear(CwInfoHdl record)
{
    if (CwGl_TEHandle field = cwField(record))
        CwGl_TESetText("", 0, field);
}
