// The room's users: arrivals, departures, moves and attribute changes from the server.

#include "chat/cw_users.h"
#include "chat/cw_room3d.h"
#include "chat/cw_scripts.h"
#include "chat/cw_plugins.h"

#include "chat/cw_balloons.h"
#include "chat/cw_render.h"
#include "chat/cw_room.h"
#include "chat/cw_status.h"
#include "platform/pstring.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "platform/text/text.h"
#include "props/image_object.h"
#include "shell/ma_prefs.h"
#include "shell/ma_sound.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

// cwDeleteUser without the status line's redraw.
static void cwFreeUser(CwInfoHdl record, CwUserRec* user);
// cwAddUser with the status line's redraw left to the caller (a whole room arrives at once).
static OSErr cwAddUserTo(CwInfoHdl record, uint32_t id, Point position, uint8_t const* name, uint16_t voice,
    uint32_t colour, uint16_t face, uint32_t flags, bool redrawStatus);

namespace {

SpeechChannel const* g_appChannel = nullptr;
bool g_speechAvailable = true;

void cwRedrawStatus(CwInfoHdl record)
{
    if ((*record)->window) {
        cwDrawStatus(&(*record)->statusLine, 0);
        // Plugins' status space shows counts too (the user count changed).
        if (!(*record)->glContext)
            (void)CwPiDrawStatus((*record)->window); // Ignored: drawing has no answer.
    }
}

// A speech channel with voice n of the table; null for 0, a voice outside the table, no speech
// or a failure (*err tells which).
SpeechChannel cwOpenVoice(uint16_t voice, OSErr* err)
{
    *err = noErr;
    if (voice == 0 || voice > 21 || !g_speechAvailable)
        return nullptr;
    VoiceSpec spec {};
    if ((*err = GetIndVoice(int16_t(voice), &spec)) != noErr)
        return nullptr;
    SpeechChannel channel = nullptr;
    if ((*err = NewSpeechChannel(&spec, &channel)) != noErr)
        return nullptr;
    return channel;
}

// The room's users by id, so that a message naming a user costs the same in a full room as in an
// empty one.
using UserIndex = std::unordered_map<uint32_t, CwUserRec*>;

UserIndex* cwIndex(CwInfoHdl record)
{
    return static_cast<UserIndex*>((*record)->userIndex);
}

void cwFreeIndex(CwInfoHdl record)
{
    delete cwIndex(record);
    (*record)->userIndex = nullptr;
}

void cwDirtyUser(CwInfoHdl record, CwUserRec* user)
{
    if (user->region && (*record)->window)
        CwDirtyRegion((*record)->window, user->region);
}

// The record of 'RmOc', 'RmEn' and 'Name', read through the bounded reader.
struct WireUserRec {
    uint32_t id;
    Point position;
    uint8_t name[34];
    uint32_t flags;
    uint16_t voice;
    uint32_t colour;
    uint16_t face;
};

// One 60-byte record, from bytes known to hold it whole.
WireUserRec cwDecodeUser(uint8_t const* r)
{
    WireUserRec u {};
    u.id = platform::LoadBE32(r);
    u.position.h = int16_t(platform::LoadBE16(r + 4));
    u.position.v = int16_t(platform::LoadBE16(r + 6));
    auto const* nul = static_cast<uint8_t const*>(std::memchr(r + 8, 0, 36));
    size_t n = std::min<size_t>(nul ? size_t(nul - (r + 8)) : 36, kCwMaxUserName);
    u.name[0] = uint8_t(n);
    std::memcpy(u.name + 1, r + 8, n);
    u.flags = platform::LoadBE32(r + 44);
    u.voice = platform::LoadBE16(r + 48);
    u.colour = platform::LoadBE32(r + 52);
    u.face = platform::LoadBE16(r + 56);
    return u;
}

WireUserRec cwReadUser(chat::PayloadReader& in)
{
    in.Need(1, kCwUserWireSize);
    WireUserRec u = cwDecodeUser(in.Data() + in.Offset());
    in.Skip(kCwUserWireSize);
    return u;
}

void cwLogf(CwInfoHdl record, chat::LogClass cls, char const* format, int n, uint8_t const* text, char const* more = "")
{
    char line[600];
    std::snprintf(line, sizeof line, format, n, reinterpret_cast<char const*>(text), more);
    chat::LogLine(record, cls, line);
}

OSErr cwHandleRmOc(CwInfoHdl record, chat::PayloadReader& in)
{
    uint16_t count = in.U16();
    in.Skip(2);
    // Never more records than the payload holds.
    uint32_t fit = in.Remaining() / kCwUserWireSize;
    count = uint16_t(std::min<uint32_t>(count, fit));
    uint32_t base = in.Offset();
    OSErr result = noErr;
    for (int i = count - 1; i >= 0; --i) {
        // Every record counted lies within the payload.
        WireUserRec u = cwDecodeUser(in.Data() + base + uint32_t(i) * kCwUserWireSize);
        // A user without a voice channel is still added, and the rest with it.
        if (OSErr err = cwAddUserTo(record, u.id, u.position, u.name, u.voice, u.colour, u.face, u.flags, false);
            err != noErr && result == noErr)
            result = err == memFullErr ? err : OSErr(noErr);
    }
    // The counts are shown once for the whole room.
    cwRedrawStatus(record);
    return result;
}

OSErr cwHandleRmEn(CwInfoHdl record, chat::PayloadReader& in)
{
    WireUserRec u = cwReadUser(in);
    cwLogf(record, chat::LogClass::System, "%.*s entered the room", u.name[0], u.name + 1);
    OSErr err = cwAddUser(record, u.id, u.position, u.name, u.voice, u.colour, u.face, u.flags);
    if ((*record)->ownID && (*record)->ownID != u.id)
        PlaySoundRsrc(1400);
    (void)cwCyborgEnter(record, u.id); // Ignored: the room goes on whatever scripts and plugins answer.
    return err == memFullErr ? err : OSErr(noErr);
}

OSErr cwHandleRmLv(CwInfoHdl record, chat::PayloadReader& in)
{
    cwRmveUser(record, in.U32());
    return noErr;
}

OSErr cwHandleUsMv(CwInfoHdl record, chat::PayloadReader& in)
{
    uint32_t id = in.U32();
    Point p;
    p.h = in.I16();
    p.v = in.I16();
    cwMoveUser(record, id, p);
    return noErr;
}

float cwLoadFloatLE(uint8_t const* p)
{
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

OSErr cwHandleMv3D(CwInfoHdl record, chat::PayloadReader& in)
{
    uint32_t id = in.U32();
    in.Skip(4);
    // The mover's own 48-byte record as its client sent it: the place at 0, the angles at 24.
    uint8_t move[48];
    in.Bytes(move, sizeof move);
    if (CwUserRec* user = chat::FindUser(record, id)) {
        for (int i = 0; i < 3; ++i) {
            user->pos3D[i] = cwLoadFloatLE(move + 4 * i);
            user->angles3D[i] = cwLoadFloatLE(move + 24 + 4 * i);
        }
        chat::WantFrame3D(record);
    }
    return noErr;
}

OSErr cwHandleName(CwInfoHdl record, chat::PayloadReader& in)
{
    WireUserRec u = cwReadUser(in);
    cwChangeUsername(record, u.id, u.name);
    return noErr;
}

OSErr cwHandleFNum(CwInfoHdl record, chat::PayloadReader& in)
{
    uint32_t id = in.U32();
    cwSetFace(record, id, in.U16());
    return noErr;
}

OSErr cwHandleFRGB(CwInfoHdl record, chat::PayloadReader& in)
{
    uint32_t id = in.U32();
    cwSetRGBFaceColor(record, id, in.U32());
    return noErr;
}

OSErr cwHandleBadg(CwInfoHdl record, chat::PayloadReader& in)
{
    uint32_t id = in.U32();
    cwSetBadge(record, id, in.U8() != 0);
    return noErr;
}

OSErr cwHandleVoic(CwInfoHdl record, chat::PayloadReader& in)
{
    uint32_t id = in.U32();
    cwChangeUserVoice(record, id, in.U16());
    return noErr;
}

OSErr cwHandleFImg(CwInfoHdl record, chat::PayloadReader& in)
{
    uint32_t id = in.U32();
    char text[512];
    in.CString(text, sizeof text);
    CwUserRec* user = chat::FindUser(record, id);
    if (!user || !text[0])
        return noErr;
    std::string url = std::strncmp(text, "http://", 7) == 0 ? std::string(text) : chat::ResolveWorldFile((*record)->mediaBaseURL, text, 256);
    // A URL that would have to be cut is never fetched cut.
    if (url.empty() || url.size() > 256 || std::strlen(text) >= sizeof text - 1) {
        CwLogErrMessage((*record)->window, "Face image URL too long");
        return noErr;
    }
    std::snprintf(user->faceURL, sizeof user->faceURL, "%s", url.c_str());
    try {
        if (OSErr err = chat::RequestFacePicture(record, id, url.c_str()); err != noErr)
            CwLogError((*record)->window, "Downloading face image", err);
    } catch (dv_exception const&) {
        CwLogErrMessage((*record)->window, "Exception processing user face image");
    }
    return noErr;
}

OSErr cwHandleUsCt(CwInfoHdl record, chat::PayloadReader& in)
{
    (*record)->worldUsers = in.U16();
    cwRedrawStatus(record);
    return noErr;
}

}

// ---- Registration ------------------------------------------------------------------------------

std::span<chat::HandlerRec const> chat::UserHandlers()
{
    static constexpr HandlerRec kTable[] = {
        { PrCode("RmOc"), cwHandleRmOc }, { PrCode("RmEn"), cwHandleRmEn }, { PrCode("RmLv"), cwHandleRmLv },
        { PrCode("UsMv"), cwHandleUsMv }, { PrCode("Mv3D"), cwHandleMv3D }, { PrCode("Name"), cwHandleName },
        { PrCode("FNum"), cwHandleFNum }, { PrCode("FRGB"), cwHandleFRGB }, { PrCode("Badg"), cwHandleBadg },
        { PrCode("Voic"), cwHandleVoic }, { PrCode("UsCt"), cwHandleUsCt }, { PrCode("FImg"), cwHandleFImg },
    };
    return kTable;
}

RGBColor chat::WireColour(uint32_t colour)
{
    return { uint16_t(((colour >> 16) & 0xFF) * 257), uint16_t(((colour >> 8) & 0xFF) * 257),
        uint16_t((colour & 0xFF) * 257) };
}

// ---- Users -------------------------------------------------------------------------------------

CwUserRec* chat::FindUser(CwInfoHdl record, uint32_t id)
{
    UserIndex const* index = cwIndex(record);
    if (!index)
        return nullptr;
    auto it = index->find(id);
    return it == index->end() ? nullptr : it->second;
}

Rect chat::NameTagRect(CwInfoHdl record, Point position, uint8_t const* name)
{
    platform::PortSaver saver;
    CwRoomRec** room = (*record)->room;
    if (room && (*room)->view)
        SetGWorld((*room)->view, nullptr);
    chat::UseLabelFont();
    char text[40];
    int n = std::snprintf(text, sizeof text, " %.*s ", int(name[0]), reinterpret_cast<char const*>(name + 1));
    int16_t width = TextWidth(text, 0, int16_t(n));
    FontInfo info;
    GetFontInfo(&info);
    int16_t left = ClampTextLeft(position.h, width, (*record)->roomWidth);
    return { int16_t(position.v - 5), int16_t(left - 1), int16_t(position.v + info.ascent + info.descent),
        int16_t(left + width + 2) };
}

CwUserRec* chat::UserAt(CwInfoHdl record, Point where)
{
    for (CwUserRec* u = (*record)->usersTail; u; u = u->previous)
        if (u->region && PtInRgn(where, u->region))
            return u;
    return nullptr;
}

OSErr cwAddUser(CwInfoHdl record, uint32_t id, Point position, uint8_t const* name, uint16_t voice, uint32_t colour,
    uint16_t face, uint32_t flags)
{
    return cwAddUserTo(record, id, position, name, voice, colour, face, flags, true);
}

static OSErr cwAddUserTo(CwInfoHdl record, uint32_t id, Point position, uint8_t const* name, uint16_t voice,
    uint32_t colour, uint16_t face, uint32_t flags, bool redrawStatus)
{
    // The same id twice (a server that repeats 'RmEn') replaces the user: never a second avatar.
    if (CwUserRec* old = chat::FindUser(record, id)) {
        cwDeleteUser(record, old);
    } else if ((*record)->roomUsers >= kCwMaxRoomUsers) {
        // A world may announce any number of users; past the limit they are refused, and the
        // log says so once a room rather than once a user.
        if (!(*record)->roomFullLogged) {
            (*record)->roomFullLogged = 1;
            CwLogErrMessage((*record)->window, kCwRoomFullText);
        }
        return noErr;
    }
    UserIndex* index = cwIndex(record);
    if (!index) {
        index = new (std::nothrow) UserIndex;
        if (!index)
            return memFullErr;
        (*record)->userIndex = index;
    }
    auto* user = static_cast<CwUserRec*>(std::calloc(1, sizeof(CwUserRec)));
    if (!user)
        return memFullErr;
    try {
        (*index)[id] = user;
    } catch (std::bad_alloc const&) {
        std::free(user);
        return memFullErr;
    }
    user->previous = (*record)->usersTail;
    if ((*record)->usersTail)
        (*record)->usersTail->next = user;
    else
        (*record)->usersHead = user;
    (*record)->usersTail = user;
    user->id = id;
    user->position = position;
    user->flags = flags;
    user->pos3D[1] = 0.875f;
    user->faceColor = chat::WireColour(colour);
    user->face = face;
    std::memcpy(user->name, name, std::min<int>(name[0], kCwMaxUserName) + 1);
    user->name[0] = uint8_t(std::min<int>(name[0], kCwMaxUserName));
    // 7 before 4: the avatar is drawn knowing whether it is a whisper target.
    if ((*record)->whisperMode)
        for (uint16_t i = 0; i < (*record)->whisperCount; ++i)
            if ((*record)->whisperTargets[i] == id)
                user->marks |= kCwUserWhisperTarget;
    // Composed by the next heartbeat, and only if it shows.
    if (OSErr err = cwPrp_CreatePropLst(record, user); err != noErr)
        CwLogError((*record)->window, "adding user to room", err);
    user->reRender = 1;
    // The user's voice; a voice that cannot open leaves the user silent.
    OSErr result = noErr;
    user->speech = cwOpenVoice(voice, &result);
    // The status line counts the new user.
    ++(*record)->roomUsers;
    if (redrawStatus)
        cwRedrawStatus(record);
    if (id == (*record)->ownID)
        (*record)->ownUser = user;
    return result;
}

void cwRmveUser(CwInfoHdl record, uint32_t id)
{
    if (CwUserRec* user = chat::FindUser(record, id)) {
        cwLogf(record, chat::LogClass::System, "%.*s left the room", user->name[0], user->name + 1);
        (void)cwCyborgLeave(record, id); // Ignored: the user leaves whatever scripts and plugins answer.
        cwDeleteUser(record, user);
    }
    PlaySoundRsrc(1400);
}

void cwDeleteUser(CwInfoHdl record, CwUserRec* user)
{
    cwFreeUser(record, user);
    cwRedrawStatus(record);
}

static void cwFreeUser(CwInfoHdl record, CwUserRec* user)
{
    cwDirtyUser(record, user);
    CwFreeBalloonList(record, &user->balloonsHead, &user->balloonsTail, true);
    cwPrp_DisposePropLst(record, user);
    if (user->region)
        DisposeRgn(user->region);
    delete user->facePicture;
    if (user->speech)
        (void)DisposeSpeechChannel(user->speech); // Ignored: the channel is the user's.
    if (user->previous)
        user->previous->next = user->next;
    else
        (*record)->usersHead = user->next;
    if (user->next)
        user->next->previous = user->previous;
    else
        (*record)->usersTail = user->previous;
    if ((*record)->ownUser == user)
        (*record)->ownUser = nullptr;
    if (UserIndex* index = cwIndex(record)) {
        index->erase(user->id);
        if (index->empty())
            cwFreeIndex(record);
    }
    std::free(user);
    if ((*record)->roomUsers)
        --(*record)->roomUsers;
}

void chat::ClearUsers(CwInfoHdl record)
{
    // The index goes first, and the status line is drawn once at the end rather than once a user.
    cwFreeIndex(record);
    bool const hadUsers = (*record)->usersHead != nullptr;
    while (CwUserRec* user = (*record)->usersHead)
        cwFreeUser(record, user);
    CwFreeBalloonList(record, &(*record)->freeBalloonsHead, &(*record)->freeBalloonsTail, false);
    (*record)->roomUsers = 0;
    (*record)->roomFullLogged = 0;
    if (hadUsers)
        cwRedrawStatus(record);
}

void cwMoveUser(CwInfoHdl record, uint32_t id, Point position)
{
    CwUserRec* user = chat::FindUser(record, id);
    if (!user)
        return;
    WindowRef window = (*record)->window;
    cwDirtyUser(record, user);
    // The tag is kept inside the room, so the region is built again rather than moved.
    user->position = position;
    cwPrp_RenderAll(record, user);
    for (cwChatRec* b = user->balloonsHead; b; b = b->next) {
        if (!b->placed || b->fixedPos)
            continue;
        CwDirtyRect(window, &b->dispRect);
        b->placed = 0;
        b->dispComputed = 0;
        if ((*record)->balloonRgn) {
            platform::UniqueRgn r;
            RectRgn(r, &b->dispRect);
            UnionRgn((*record)->balloonRgn, r, (*record)->balloonRgn);
        }
        if (cwCalcBlnDispRect(window, user, b))
            CwDirtyRect(window, &b->dispRect);
    }
    cwDirtyUser(record, user);
}

void cwChangeUsername(CwInfoHdl record, uint32_t id, uint8_t const* name)
{
    CwUserRec* user = chat::FindUser(record, id);
    if (!user)
        return;
    char line[200];
    std::snprintf(line, sizeof line, "%.*s changed name to %.*s", int(user->name[0]),
        reinterpret_cast<char const*>(user->name + 1), int(name[0]), reinterpret_cast<char const*>(name + 1));
    chat::LogLine(record, chat::LogClass::System, line);
    cwDirtyUser(record, user);
    user->name[0] = uint8_t(std::min<int>(name[0], kCwMaxUserName));
    std::memcpy(user->name + 1, name + 1, user->name[0]);
    // The region is built anew, so the old tag's width does not linger in it.
    cwPrp_RenderAll(record, user);
}

void cwSetFace(CwInfoHdl record, uint32_t id, uint16_t face)
{
    if (CwUserRec* user = chat::FindUser(record, id)) {
        user->face = face;
        cwPrp_RenderAll(record, user);
    }
}

void cwSetRGBFaceColor(CwInfoHdl record, uint32_t id, uint32_t colour)
{
    if (CwUserRec* user = chat::FindUser(record, id)) {
        user->faceColor = chat::WireColour(colour);
        cwPrp_RenderAll(record, user);
        for (cwChatRec* b = user->balloonsHead; b; b = b->next)
            if (b->placed)
                CwDirtyRect((*record)->window, &b->dispRect);
    }
}

void cwSetBadge(CwInfoHdl record, uint32_t id, bool on)
{
    if (CwUserRec* user = chat::FindUser(record, id)) {
        user->flags = on ? (user->flags | kCwUserBadge) : (user->flags & ~kCwUserBadge);
        cwDirtyUser(record, user);
    }
}

void cwChangeUserVoice(CwInfoHdl record, uint32_t id, uint16_t voice)
{
    CwUserRec* user = chat::FindUser(record, id);
    if (!user)
        return;
    if (user->speech)
        (void)DisposeSpeechChannel(user->speech); // Ignored: the channel is the user's.
    OSErr err;
    user->speech = cwOpenVoice(voice, &err);
    for (cwChatRec* b = user->balloonsHead; b; b = b->next)
        if (!b->sharedChannel)
            b->speaking = 0;
}

void CwDirtyUserRegion(WindowRef window, uint32_t id)
{
    if (CwInfoHdl record = chat::RecordOf(window))
        if (CwUserRec* user = chat::FindUser(record, id))
            cwDirtyUser(record, user);
}

bool chat::SetFacePicture(CwInfoHdl record, uint32_t userID, char const* url, ImageObject* picture)
{
    CwUserRec* user = FindUser(record, userID);
    if (!user || std::strcmp(user->faceURL, url) != 0)
        return false;
    delete user->facePicture;
    user->facePicture = picture;
    cwPrp_RenderAll(record, user);
    return true;
}

void chat::RenderPendingUsers(CwInfoHdl record)
{
    for (CwUserRec* u = (*record)->usersHead; u; u = u->next)
        if (u->reRender)
            cwPrp_RenderAll(record, u);
}

// ---- Speech set-up -----------------------------------------------------------------------------

void chat::SetAppSpeechChannel(SpeechChannel const* channel)
{
    g_appChannel = channel;
}

SpeechChannel chat::AppSpeechChannel()
{
    return g_appChannel ? *g_appChannel : nullptr;
}

void chat::SetSpeechAvailable(bool available)
{
    g_speechAvailable = available;
}
