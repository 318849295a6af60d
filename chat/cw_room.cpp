// Room change, room loading, the room's layout and the room history.

#include "chat/cw_props.h"
#include "chat/cw_scripts.h"
#include "chat/cw_plugins.h"
#include "chat/cw_room.h"
#include "chat/cw_room3d.h"
#include "chat/cw_users.h"

#include "shell/cm_colors.h"
#include "chat/cw_object.h"
#include "chat/cw_render.h"
#include "chat/cw_requests.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_spots.h"
#include "chat/cw_status.h"
#include "net/ca_cache.h"
#include "platform/control/control.h"
#include "platform/memory/memory.h"
#include "platform/pstring.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "platform/text/text.h"
#include "props/image_object.h"
#include "shell/dvf_offscreen.h"
#include "shell/lg_log.h"
#include "shell/ma_prefs.h"
#include "shell/ma_sound.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {

constexpr size_t kCwMaxURL = 255;

// Room files are named under the world's media base URL.
char const* mediaBase(CwInfoHdl record)
{
    return (*record)->mediaBaseURL;
}

void cwRoomStatus(CwInfoHdl record, char const* text, bool log)
{
    Str255 p;
    platform::ToPascal(text ? text : "", p);
    CwSetStatus((*record)->window, p, log);
}

// Back to the user counts.
void cwStatusCounts(CwInfoHdl record)
{
    cwRoomStatus(record, "", false);
}

template<size_t N>
void cwCopyText(char (&field)[N], char const* text)
{
    std::snprintf(field, N, "%s", text ? text : "");
}

// Every request record the cache still holds a completion for. The cache calls nobody for the
// transfers it stops or drops at the end, so those records are freed here instead.
std::set<CwDnldReqRec*> g_liveRequests;

CwDnldReqRec* cwNewRequest(CwInfoHdl record)
{
    auto* req = reinterpret_cast<CwDnldReqRec*>(NewPtrClear(sizeof(CwDnldReqRec)));
    if (!req)
        return nullptr;
    g_liveRequests.insert(req);
    req->roomID = uint16_t((*record)->roomID);
    cwCopyText(req->worldURL, (*record)->worldURL);
    req->window = reinterpret_cast<Handle>(record);
    return req;
}

void cwFreeRequest(CwDnldReqRec* req)
{
    g_liveRequests.erase(req);
    DisposePtr(reinterpret_cast<Ptr>(req));
}

// After the transfers of a window (null: of every window) were stopped nothing will complete
// them: their records go. Another window's requests still run and stay.
void cwFreeLiveRequests(CwInfoHdl record)
{
    for (auto it = g_liveRequests.begin(); it != g_liveRequests.end();) {
        CwDnldReqRec* req = *it;
        if (record && req->window != reinterpret_cast<Handle>(record)) {
            ++it;
            continue;
        }
        it = g_liveRequests.erase(it);
        DisposePtr(reinterpret_cast<Ptr>(req));
    }
}

// Whether a transfer's client (its refcon) is a request of the window (the owner): a room change
// stops its own window's transfers only.
bool cwOwnsRequest(uintptr_t refcon, uintptr_t owner)
{
    auto* req = reinterpret_cast<CwDnldReqRec*>(refcon);
    return req && g_liveRequests.count(req) && req->window == reinterpret_cast<Handle>(owner);
}

// Reads the whole open file into a new handle (one byte longer, zero-terminated when terminate).
// A file longer than limit is not read (fsDataTooBigErr): the memory a world's file costs is
// bounded by its kind, whatever the cache holds.
OSErr cwReadWhole(CaRef ref, Handle* out, bool terminate, uint32_t limit)
{
    *out = nullptr;
    uint32_t size = CaGetFileSize(ref);
    if (size > limit)
        return fsDataTooBigErr;
    platform::UniqueHandle<> h(NewHandle(Size(size) + (terminate ? 1 : 0)));
    if (!h)
        return MemError() != noErr ? MemError() : OSErr(memFullErr);
    int32_t length = int32_t(size);
    HLock(h.handle());
    OSErr err = size ? CaRead(ref, *h.get(), &length) : OSErr(noErr);
    if (terminate)
        (*h.get())[length] = 0;
    HUnlock(h.handle());
    if (err != noErr && err != eofErr)
        return err;
    if (uint32_t(length) != size)
        SetHandleSize(h.handle(), Size(length) + (terminate ? 1 : 0));
    *out = h.release();
    return noErr;
}

// Reads the open file whole, closes it and decodes it. Null for an empty file (*empty set), for
// data of no known picture format or a GIF the decoder rejects, or after a read error (*err).
ImageObject* cwReadPicture(CaRef ref, bool* empty, OSErr* err)
{
    *empty = CaGetFileSize(ref) == 0;
    Handle data = nullptr;
    *err = *empty ? OSErr(noErr) : cwReadWhole(ref, &data, false, CaCeiling(kDlRoomContent, kDlPicture));
    CaClose(ref);
    if (!data)
        return nullptr;
    ImageObject* picture = nullptr;
    try {
        picture = ImageObjectFromHandle(data);
    } catch (ImBadGif const&) {
        picture = nullptr;
    }
    DisposeHandle(data);
    return picture;
}

enum class CwUse { Stop, Use };

// The part every completion of room loading shares. On Use the request is marked served and the
// window's record is in *outRecord; the caller frees the request when done is set (after its
// last use). On Stop everything is already settled (the reference closed, the request freed
// when the transfer has ended).
CwUse cwCompletionCommon(CaRef ref, CwDnldReqRec* req, Boolean done, Boolean replaced, int32_t error,
    char const* message, char const* what, CwInfoHdl* outRecord)
{
    CwInfoHdl record = chat::RequestWindow(req);
    *outRecord = record;
    auto stop = [&] {
        if (ref)
            CaClose(ref);
        if (done)
            cwFreeRequest(req);
        return CwUse::Stop;
    };
    // A finished transfer updates the status line counts.
    if (done && record)
        cwStatusCounts(record);
    // A window that has closed takes nothing.
    if (!record)
        return stop();
    bool sameRoom = (*record)->roomID == int16_t(req->roomID) && std::strcmp((*record)->worldURL, req->worldURL) == 0
        && (*record)->connection != nullptr;
    // A request served already takes only a replaced, finished copy.
    if (req->served && (!done || !replaced))
        return stop();
    // A failure is logged in the room it was for, and the transfer ends.
    if (error != 0 || (!ref && message)) {
        if (what && sameRoom) {
            char line[600];
            if (message && *message)
                std::snprintf(line, sizeof line, "%s %s", message, what);
            else
                std::snprintf(line, sizeof line, "%s", what);
            CwLogError((*record)->window, line, error);
        }
        return stop();
    }
    if (!ref)
        return stop();
    // A file for a room left meanwhile is not used.
    if (!sameRoom)
        return stop();
    req->served = 1;
    return CwUse::Use;
}

// Issues a request of room loading; the record is freed here when the cache will never call.
OSErr cwRequest(char const* url, CaCompletionProc completion, CwDnldReqRec* req, bool progress, bool force,
    DlKind kind = kDlPicture)
{
    OSErr err = CaOpen(kDlRoomContent, url, nullptr, completion, progress ? cwDnldStatus : nullptr, nullptr,
        uintptr_t(req), nullptr, nullptr, false, force, kind);
    if (err != noErr)
        cwFreeRequest(req);
    return err;
}

// Requests the spots' pictures (one request per picture name) and prefetches their sounds; asks
// the world for the names of the rooms the spots lead to.
void cwRequestSpotContent(CwInfoHdl record)
{
    CwRoomRec** room = (*record)->room;
    WindowRef window = (*record)->window;
    // Each room is asked for once, however many doors lead to it: its answer names them all.
    std::vector<bool> asked(0x10000);
    for (CwSpotRec* spot = (*room)->spots; spot; spot = spot->next) {
        if (spot->destRoom && !asked[uint16_t(spot->destRoom)]) {
            asked[uint16_t(spot->destRoom)] = true;
            uint8_t payload[2] = { uint8_t(spot->destRoom >> 8), uint8_t(spot->destRoom) };
            (void)cwSend(record, PrCode("RmNm"), payload, sizeof payload, 1); // Ignored: a name is only shown.
        }
        for (CwStateRec* state = spot->states; state; state = state->next) {
            if (chat::ClaimPicture(*room, state)) {
                std::string url = chat::ResolveWorldFile(mediaBase(record), state->pictureURL);
                OSErr err = url.empty() ? OSErr(paramErr) : chat::RequestSpotPicture(record, spot, state, url.c_str(), false);
                if (err != noErr && err != -3215)
                    CwLogError(window, "Requesting spot graphic", err);
            }
            if (state->soundURL[0]) {
                std::string url = chat::ResolveWorldFile(mediaBase(record), state->soundURL);
                if (!url.empty())
                    (void)CaOpen(kDlSound, url.c_str(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                        false, false); // Ignored: a prefetch; the sound is fetched again when played.
            }
        }
    }
    chat::QueueCurrentStates(record);
    chat::PrepRoomScripts(record);
}

namespace {

// Empties the room of what its description made: spots, 3-D objects, the background. The people
// and the props lying about are the world's and stay, for a room that is only read again.
void cwEmptyRoom(CwInfoHdl record)
{
    CwRoomRec** room = (*record)->room;
    (void)CwPiChangeRoom((*record)->window); // Ignored: the room changes whatever plugins answer.
    // The room editor holds the old room's spots: it goes before them.
    chat::CloseRoomEditor(record);
    {
        platform::SemaphoreLock lock((*record)->glMutex);
        cwClearSpots(record);
        // The 3-D objects go with their display lists and their holds on shared textures.
        chat::FreeRoomObjects(room);
        ++(*record)->roomGeneration;
    }
    if (room && (*room)->background) {
        platform::GWorldSaver saver;
        SetGWorld((*room)->background, nullptr);
        RGBColor const black = { 0, 0, 0 };
        RGBBackColor(&black);
        Rect r;
        GetPortBounds((*room)->background, &r);
        EraseRect(&r);
    }
    chat::DirtyWholeView(record);
    if (WindowRef window = (*record)->window) {
        Rect bounds;
        GetWindowPortBounds(window, &bounds);
        InvalWindowRect(window, &bounds);
    }
    if (room)
        (*room)->backgroundDrawn = 0;
}

}

// Tears the old room down: its people, loose props, spots and background.
void cwClearRoom(CwInfoHdl record)
{
    // The old room's sounds end with it: a looping spot sound would go on into the next room.
    StopSounds();
    // The old room's users go with their balloons, and the free balloons with them.
    chat::ClearUsers(record);
    cwPrp_ClearLsProps(record);
    cwEmptyRoom(record);
}

// Requests the room's background picture, drawn by cwNewBkGrnd when it arrives. noErr also when
// the room names none or the cache already has the request.
OSErr cwRequestBackground(CwInfoHdl record)
{
    CwRoomRec** room = (*record)->room;
    if (!room || !(*room)->backgroundName[0])
        return noErr;
    std::string url = chat::ResolveWorldFile((*record)->mediaBaseURL, (*room)->backgroundName, kCwMaxURL);
    if (url.empty())
        return paramErr;
    CwDnldReqRec* bg = cwNewRequest(record);
    if (!bg)
        return memFullErr;
    cwCopyText(bg->url, url.c_str());
    OSErr err = cwRequest(url.c_str(), cwNewBkGrnd, bg, true, false);
    return err == -3215 ? OSErr(noErr) : err;
}

// Requests a 3-D room's ground-plain file, made the room's terrain by cwNewGrndPlain.
OSErr cwRequestGroundPlain(CwInfoHdl record)
{
    CwRoomRec** room = (*record)->room;
    if (!room || !(*room)->groundPlainURL[0])
        return noErr;
    std::string url = chat::ResolveWorldFile((*record)->mediaBaseURL, (*room)->groundPlainURL, kCwMaxURL);
    if (url.empty())
        return paramErr;
    CwDnldReqRec* req = cwNewRequest(record);
    if (!req)
        return memFullErr;
    cwCopyText(req->url, url.c_str());
    OSErr err = cwRequest(url.c_str(), cwNewGrndPlain, req, true, false, kDlModel);
    return err == -3215 ? OSErr(noErr) : err;
}

// Requests the description under url (already resolved and kept as the description name).
OSErr cwRequestDesc(CwInfoHdl record, char const* url, bool force)
{
    CwDnldReqRec* req = cwNewRequest(record);
    if (!req)
        return memFullErr;
    cwCopyText(req->url, url);
    if (!chat::CacheableRoomDesc(url))
        CaMarkDirty(url);
    return cwRequest(url, cwHndlRoomDesc, req, true, force, kDlRoomDesc);
}

}

// ---- Helpers ---------------------------------------------------------------------------------

CwInfoHdl chat::RequestWindow(CwDnldReqRec const* request)
{
    if (!request || !request->window)
        return nullptr;
    for (Handle open = gCwFirstWin; open; open = (*reinterpret_cast<CwInfoHdl>(open))->nextWindow)
        if (open == request->window)
            return reinterpret_cast<CwInfoHdl>(open);
    return nullptr;
}

OSErr chat::PlayCachedSound(char const* url, bool interrupt)
{
    CaRef ref = 0;
    OSErr err = CaOpen(kDlSound, url, &ref, nullptr, nullptr, nullptr, 0, nullptr, nullptr, false, false, kDlSoundFile);
    if (err != noErr || !ref)
        return err == -58 ? OSErr(noErr) : err; // Still downloading: nothing plays now.
    uint32_t size = CaGetFileSize(ref);
    if (size > CaCeiling(kDlSound, kDlSoundFile)) {
        CaClose(ref);
        return fsDataTooBigErr;
    }
    std::vector<uint8_t> data(size);
    int32_t length = int32_t(size);
    err = size ? CaRead(ref, data.data(), &length) : OSErr(eofErr);
    CaClose(ref);
    if ((err != noErr && err != eofErr) || length <= 0)
        return err == noErr ? OSErr(eofErr) : err;
    return PlayWave(data.data(), uint32_t(length), interrupt, false);
}

std::string chat::ResolveWorldFile(char const* baseURL, char const* name, size_t limit)
{
    std::string n = name ? name : "";
    std::string url;
    if (n.rfind("http://", 0) == 0 || n.rfind("https://", 0) == 0)
        url = n;
    else
        url = std::string(baseURL ? baseURL : "") + n;
    if (url.size() > limit)
        return {};
    return url;
}

bool chat::CacheableRoomDesc(char const* url)
{
    size_t n = url ? std::strlen(url) : 0;
    if (n < 4)
        return false;
    char tail[5];
    for (int i = 0; i < 4; ++i)
        tail[i] = char(std::toupper(uint8_t(url[n - 4 + i])));
    tail[4] = 0;
    return std::strcmp(tail, ".RMD") == 0 || std::strcmp(tail, ".RMZ") == 0;
}

void chat::RecordRoomHistory(CwInfoHdl record, uint16_t roomID)
{
    CwInfoRec& r = **record;
    if (!r.historyNavigating) {
        if (r.roomHistoryPos >= kCwHistorySize) {
            std::memmove(r.roomHistory, r.roomHistory + 1, sizeof(uint16_t) * (kCwHistorySize - 1));
            r.roomHistory[kCwHistorySize - 1] = roomID;
            r.roomHistoryPos = kCwHistorySize;
        } else {
            r.roomHistory[r.roomHistoryPos++] = roomID;
            for (int i = r.roomHistoryPos; i < kCwHistorySize; ++i)
                r.roomHistory[i] = 0;
        }
        r.roomHistoryCount = r.roomHistoryPos;
    } else if (r.roomHistoryPos >= 1 && r.roomHistory[r.roomHistoryPos - 1] != roomID) {
        // The world answered a step through the history with another room: it becomes the
        // current entry and what lay ahead is dropped, so Back and Forward stay true.
        r.roomHistory[r.roomHistoryPos - 1] = roomID;
        for (int i = r.roomHistoryPos; i < kCwHistorySize; ++i)
            r.roomHistory[i] = 0;
        r.roomHistoryCount = r.roomHistoryPos;
    }
    r.historyNavigating = 0;
}

// ---- Room change -----------------------------------------------------------------------------

OSErr cwChangeRoom(char const* descName, WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record || !descName)
        return paramErr;
    chat::RecordRoomHistory(record, uint16_t((*record)->roomID));
    // The new room is not ready until its description and background arrive.
    (*record)->roomReady = 0;
    // The old room's transfers stop.
    CaStopDownloads(kDlRoomContent, cwOwnsRequest, uintptr_t(record));
    cwFreeLiveRequests(record);
    cwClearRoom(record);
    cwRoomStatus(record, kCwCheckingRoomText, false);
    // The description's address, from the world's media base.
    std::string url = chat::ResolveWorldFile((*record)->mediaBaseURL, descName, kCwMaxURL);
    if (url.empty()) {
        CwLogError(window, "Checking room description", paramErr);
        cwStatusCounts(record);
        return paramErr;
    }
    cwCopyText((*record)->roomDescName, descName);
    OSErr err = cwRequestDesc(record, url.c_str(), false);
    if (err == noErr) {
        if (chat::RecordOf(window) == record)
            cwAdjustMenus(record);
    } else if (chat::RecordOf(window) == record) {
        CwLogError(window, "Checking room description", err);
        cwStatusCounts(record);
    }
    return err;
}

OSErr chat::ReloadRoomDesc(CwInfoHdl record)
{
    if (!(*record)->roomDescName[0])
        return noErr;
    chat::CloseRoomEditor(record); // It holds the spots read before.
    {
        platform::SemaphoreLock lock((*record)->glMutex);
        cwClearSpots(record);
    }
    if (CwRoomRec** room = (*record)->room)
        (*room)->backgroundDrawn = 0;
    DirtyWholeView(record);
    std::string url = ResolveWorldFile((*record)->mediaBaseURL, (*record)->roomDescName, kCwMaxURL);
    OSErr err = url.empty() ? OSErr(paramErr) : cwRequestDesc(record, url.c_str(), true);
    if (err != noErr)
        CwLogError((*record)->window, "Checking room description", err);
    return err;
}

OSErr chat::RequestRoomBackground(CwInfoHdl record)
{
    return cwRequestBackground(record);
}

void cwResetRoom(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return;
    // The room is read again where it stands: whoever is in it stays, as the world sends nobody
    // again for a description that changed.
    StopSounds();
    cwEmptyRoom(record);
}

// ---- Completions -----------------------------------------------------------------------------

uint32_t cwHndlRoomDesc(CaRef ref, uintptr_t request, Boolean done, Boolean replaced, int32_t error,
    char const* message)
{
    auto* req = reinterpret_cast<CwDnldReqRec*>(request);
    CwInfoHdl record = nullptr;
    if (cwCompletionCommon(ref, req, done, replaced, error, message,
            message ? "downloading room description" : "Downloading room description", &record)
        == CwUse::Stop)
        return 0;
    WindowRef window = (*record)->window;
    Handle raw = nullptr;
    OSErr err = cwReadWhole(ref, &raw, false, CaCeiling(kDlRoomContent, kDlRoomDesc));
    CaClose(ref);
    Handle text = nullptr;
    if (err == noErr) {
        HLock(raw);
        err = CwRoomDescText(*raw, size_t(GetHandleSize(raw)), &text);
        DisposeHandle(raw);
        if (err == paramErr) {
            CwLogError(window, "failed to decompress room description", 0);
            err = -1;
        }
    }
    // The description replaces the spots of the room.
    if (err == noErr) {
        HLock(text);
        {
            platform::SemaphoreLock lock((*record)->glMutex);
            // A description read again replaces the room's 3-D records as well as its spots.
            chat::FreeRoomObjects((*record)->room);
            ++(*record)->roomGeneration;
            err = CwImportRoomDesc(window, *text, nullptr);
        }
        DisposeHandle(text);
    }
    if (err == noErr && chat::RecordOf(window) == record) {
        CwRoomRec** room = (*record)->room;
        (*room)->roomLight = 100;
        // The spots' pictures are fetched.
        cwRequestSpotContent(record);
        // The terrain of a 3-D room, and the boxes' textures when the room is shown in 3-D.
        if ((*record)->roomFlags & kCwRoom3D) {
            if (OSErr e = cwRequestGroundPlain(record); e != noErr)
                CwLogError(window, "Requesting ground plain", e);
        }
        if ((*record)->glContext) {
            for (CwObjRec* o = (*room)->objects; o; o = o->next)
                (void)chat::LoadTexture3D(record, o); // Ignored: the 3-D code logs request errors.
            // Models. One the cache holds is built inside its request; the walk stops if the room went.
            uint32_t const generation = (*record)->roomGeneration;
            for (CwObjRec* o = (*room)->objects; o && chat::RecordOf(window) == record
                 && (*record)->roomGeneration == generation;
                 o = o->next) {
                if (o->modelURL[0])
                    (void)chat::ImportObject3D(record, o); // Ignored: the 3-D code logs request errors.
            }
        }
        chat::DirtyWholeView(record);
        // The background is fetched.
        err = cwRequestBackground(record);
        if (err == noErr && chat::RecordOf(window) == record) {
            (*record)->roomReady |= kCwRoomDescLoaded;
            chat::ScriptsRoomReady(record);
        }
    }
    // A description that could not be used is reported.
    if (err != noErr && chat::RecordOf(window) == record) {
        CwLogError(window, "Processing room description", err);
        cwStatusCounts(record);
    }
    if (done)
        cwFreeRequest(req);
    return 0;
}

uint32_t cwNewBkGrnd(CaRef ref, uintptr_t request, Boolean done, Boolean replaced, int32_t error,
    char const* message)
{
    auto* req = reinterpret_cast<CwDnldReqRec*>(request);
    CwInfoHdl record = nullptr;
    if (cwCompletionCommon(ref, req, done, replaced, error, message,
            message ? "downloading room graphic" : "Downloading room graphic", &record)
        == CwUse::Stop)
        return 0;
    WindowRef window = (*record)->window;
    cwRoomStatus(record, kCwRenderingRoomText, false);
    bool empty = true;
    OSErr err = noErr;
    std::unique_ptr<ImageObject> picture(cwReadPicture(ref, &empty, &err));
    if (err == noErr && !empty) {
        CwRoomRec** room = (*record)->room;
        if (picture && (*room)->background) {
            Rect r = picture->Bounds();
            platform::GWorldSaver saver;
            SetGWorld((*room)->background, nullptr);
            picture->RenderInGWorld((*room)->background, &r, nullptr);
            (*room)->backgroundDrawn = 1;
            chat::DirtyWholeView(record);
            cwStatusCounts(record);
        } else if (!picture && done) {
            // Perhaps a damaged copy: fetched once more in full before giving up.
            CwDnldReqRec* again = req->retried ? nullptr : cwNewRequest(record);
            if (again) {
                again->retried = 1;
                cwCopyText(again->url, req->url);
                err = cwRequest(req->url, cwNewBkGrnd, again, true, true);
            } else {
                CwLogError(window, kCwUnknownBackgroundText, 0);
                cwStatusCounts(record);
            }
        }
    }
    if (err != noErr) {
        CwLogError(window, "Processing room background", err);
        cwStatusCounts(record);
    }
    if (done)
        cwFreeRequest(req);
    return 0;
}

uint32_t cwNewSpotGrp(CaRef ref, uintptr_t request, Boolean done, Boolean replaced, int32_t error,
    char const* message)
{
    auto* req = reinterpret_cast<CwDnldReqRec*>(request);
    CwInfoHdl record = nullptr;
    char what[96];
    if (message)
        std::snprintf(what, sizeof what, "downloading graphic for spot %d state %d", req->spotID, req->stateID);
    else
        std::snprintf(what, sizeof what, "Downloading graphic for spot %d state %d", req->spotID, req->stateID);
    if (cwCompletionCommon(ref, req, done, replaced, message ? 0 : error, message, what, &record) == CwUse::Stop)
        return 0;
    bool empty = true;
    OSErr err = noErr;
    ImageObject* picture = cwReadPicture(ref, &empty, &err);
    CwRoomRec** room = (*record)->room;
    CwStateRec* state = chat::IndexedState(*room, req->spotID, int16_t(req->stateID));
    if (!state) {
        delete picture;
        picture = nullptr;
    }
    if (err == noErr && !empty && state) {
        if (!picture) {
            err = -52;
        } else {
            chat::SetStatePicture(*room, state, picture);
            chat::DirtyWholeView(record);
        }
    }
    if (err != noErr) {
        CwLogError((*record)->window, "Processing spot graphic", err);
        cwStatusCounts(record);
    }
    if (done)
        cwFreeRequest(req);
    return 0;
}

uint32_t cwNewGrndPlain(CaRef ref, uintptr_t request, Boolean done, Boolean replaced, int32_t error,
    char const* message)
{
    auto* req = reinterpret_cast<CwDnldReqRec*>(request);
    CwInfoHdl record = nullptr;
    if (cwCompletionCommon(ref, req, done, replaced, error, message,
            message ? "downloading ground plain" : "Downloading ground plain", &record)
        == CwUse::Stop)
        return 0;
    Handle text = nullptr;
    OSErr err = cwReadWhole(ref, &text, false, CaCeiling(kDlRoomContent, kDlModel));
    CaClose(ref);
    if (err == noErr) {
        platform::SemaphoreLock lock((*record)->glMutex);
        err = chat::GroundPlainArrived3D(record, text);
    }
    if (text)
        DisposeHandle(text);
    if (err != noErr) {
        CwLogError((*record)->window, "Processing ground plain", err);
        cwStatusCounts(record);
    } else {
        chat::DirtyWholeView(record);
    }
    if (done)
        cwFreeRequest(req);
    return 0;
}

// ---- Layout ----------------------------------------------------------------------------------

namespace {

int16_t cwLineHeight()
{
    TextFont(applFont);
    TextSize(maPrefs ? int16_t(maPrefs->settings.smallTextSize) : 10);
    FontInfo info;
    GetFontInfo(&info);
    return int16_t(info.ascent + info.descent + info.leading);
}

// Places the view, status and entry rects, the icon buttons and the entry line for the room's
// size and sizes the window.
void cwPlaceViews(CwInfoHdl record, int16_t lineHeight)
{
    WindowRef window = (*record)->window;
    int16_t width = (*record)->roomWidth;
    int16_t height = (*record)->roomHeight;
    int16_t winWidth = std::max<int16_t>(int16_t(width + 20), int16_t((*record)->statusLimit));
    int16_t winHeight = std::max<int16_t>(int16_t(height + 3 * lineHeight + 26), kCwMinWindowHeight);
    Rect view;
    view.top = 10;
    view.bottom = int16_t(10 + height);
    view.left = int16_t(winWidth / 2 - width / 2);
    view.right = int16_t(view.left + width);
    (*record)->viewRect = view;
    // The status and entry keep their horizontal places; they move below the view.
    chat::CwLayoutRec base = chat::ComputeLayout(lineHeight);
    Rect status = base.status;
    status.top = int16_t(view.bottom + 7);
    status.bottom = int16_t(status.top + 3 * lineHeight + 6);
    Rect entry = base.entry;
    entry.top = status.top;
    entry.bottom = status.bottom;
    (*record)->statusRect = status;
    (*record)->statusLine.statusRect = status;
    (*record)->entryRect = entry;
    Point const offsets[4] = { { 1, 1 }, { 1, 18 }, { 18, 1 }, { 18, 18 } };
    for (int i = 0; i < 4; ++i)
        if (ControlRef c = (*record)->iconButtons[i])
            MoveControl(c, int16_t(status.left + offsets[i].h), int16_t(status.top + offsets[i].v));
    if (TEHandle te = (*record)->entry) {
        Rect text = entry;
        InsetRect(&text, 1, 1);
        (*te)->viewRect = text;
        (*te)->destRect = text;
    }
    SizeWindow(window, winWidth, winHeight, true);
}

void cwEraseMargins(CwInfoHdl record)
{
    WindowRef window = (*record)->window;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    Rect bounds;
    GetWindowPortBounds(window, &bounds);
    RGBBackColor(&CMVBackClr);
    EraseRect(&bounds);
    InvalWindowRect(window, &bounds);
}

}

void cwAdjustRoom(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record || (*record)->window != window)
        return;
    CwRoomRec** room = (*record)->room;
    if (!room)
        return;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    int16_t lineHeight = cwLineHeight();
    (*record)->lineHeight = uint32_t(lineHeight);
    // The 3-D view: a room after a 3-D room starts from a fresh view, and one that is not 3-D
    // gets the 2-D layout back whatever its size.
    bool left3D = false;
    if ((*record)->glContext) {
        platform::SemaphoreLock lock((*record)->glMutex);
        chat::TearDownView3D(record);
        left3D = true;
    }
    if ((*record)->roomFlags & kCwRoom3D) {
        bool shown = false;
        {
            platform::SemaphoreLock lock((*record)->glMutex);
            shown = chat::SetUpView3D(record);
        }
        if (shown)
            return; // Its first frame comes with the next pass.
        // No GL: the room shows in 2-D.
    }
    int16_t width = (*record)->roomWidth;
    int16_t height = (*record)->roomHeight;
    Rect current {};
    if ((*room)->background)
        GetPortBounds((*room)->background, &current);
    bool relayout = left3D || current.right - current.left != width || current.bottom - current.top != height;
    if (!relayout && (*room)->view)
        return;
    bool const wasDrawn = (*room)->backgroundDrawn;
    Rect bounds = { 0, 0, height, width };
    CwDirtyRect(window, &bounds);
    GWorldPtr bg = (*room)->background;
    GDHandle bgDevice = (*room)->backgroundDevice;
    uint32_t e1 = DVF_UpdateOffScreen(&bounds, 32, nullptr, &bg, &bgDevice);
    (*room)->background = bg;
    (*room)->backgroundDevice = bgDevice;
    GWorldPtr view = (*room)->view;
    GDHandle viewDevice = (*room)->viewDevice;
    uint32_t e2 = DVF_UpdateOffScreen(&bounds, 32, nullptr, &view, &viewDevice);
    (*room)->view = view;
    (*room)->viewDevice = viewDevice;
    (*room)->width = width;
    (*room)->height = height;
    if (e1 != 0 || e2 != 0 || !bg || !view)
        return;
    {
        platform::GWorldSaver gs;
        RGBColor const black = { 0, 0, 0 };
        SetGWorld(view, nullptr);
        RGBBackColor(&black);
        EraseRect(&bounds);
        SetGWorld(bg, nullptr);
        RGBBackColor(&black);
        EraseRect(&bounds);
    }
    // The background is black now. In the same room (only its size changed) its picture is drawn
    // again from the cache; a room change that follows requests its own.
    (*room)->backgroundDrawn = 0;
    if (wasDrawn && !(*record)->roomChangePending && ((*record)->roomReady & kCwRoomDescLoaded)
        && (*record)->connection) {
        if (OSErr err = cwRequestBackground(record); err != noErr)
            CwLogError(window, "Processing room background", err);
    }
    if (relayout) {
        cwPlaceViews(record, lineHeight);
        cwEraseMargins(record);
        chat::DirtyWholeView(record);
    }
}

void cwWindowChangeFonts(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    int16_t lineHeight = cwLineHeight();
    (*record)->lineHeight = uint32_t(lineHeight);
    cwPlaceViews(record, lineHeight);
    if (TEHandle te = (*record)->entry) {
        TextFont(maPrefs ? int16_t(maPrefs->settings.roomFont) : int16_t(applFont));
        TextSize(maPrefs ? int16_t(maPrefs->settings.balloonTextSize) : 10);
        Rect text = (*record)->entryRect;
        InsetRect(&text, 1, 1);
        TEHandle fresh = TENew(&text, &text);
        if (fresh) {
            Handle old = TEGetText(te);
            TESetText(*old, GetHandleSize(old), fresh);
            TEDispose(te);
            TEAutoView(true, fresh);
            (*record)->entry = fresh;
        }
    }
    chat::DirtyWholeView(record);
    cwEraseMargins(record);
    if ((*record)->logWindow)
        LgChangeFonts((*record)->logWindow);
}

void CwChangeFonts()
{
    for (Handle h = gCwFirstWin; h; h = (*reinterpret_cast<CwInfoHdl>(h))->nextWindow)
        cwWindowChangeFonts((*reinterpret_cast<CwInfoHdl>(h))->window);
}

// ---- History ---------------------------------------------------------------------------------

OSErr CwBackRoom(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record || (*record)->roomHistoryPos < 2)
        return noErr;
    OSErr err = CwRequestRoom(window, (*record)->roomHistory[(*record)->roomHistoryPos - 2]);
    if (err == noErr) {
        --(*record)->roomHistoryPos;
        (*record)->historyNavigating = 1;
        cwAdjustMenus(record);
    }
    return err;
}

OSErr CwForwardRoom(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record || (*record)->roomHistoryPos >= (*record)->roomHistoryCount)
        return noErr;
    OSErr err = CwRequestRoom(window, (*record)->roomHistory[(*record)->roomHistoryPos]);
    if (err == noErr) {
        ++(*record)->roomHistoryPos;
        (*record)->historyNavigating = 1;
        cwAdjustMenus(record);
    }
    return err;
}

// ---- Messages --------------------------------------------------------------------------------

OSErr chat::HandleRoom(CwInfoHdl record, PayloadReader& payload)
{
    char name[256];
    payload.CString(name, sizeof name);
    cwCopyText((*record)->pendingDescName, name);
    (*record)->roomChangePending = 1;
    return noErr;
}

OSErr chat::HandleRmIn(CwInfoHdl record, PayloadReader& payload)
{
    uint8_t block[kCwRoomInfoSize] = {};
    uint32_t n = std::min<uint32_t>(payload.Remaining(), kCwRoomInfoSize);
    payload.Bytes(block, n);
    auto be16 = [&](int at) { return uint16_t((block[at] << 8) | block[at + 1]); };
    (*record)->roomID = int16_t(be16(0));
    (*record)->roomWidth = int16_t(std::clamp<int>(be16(2), 1, kCwMaxRoomSide));
    (*record)->roomHeight = int16_t(std::clamp<int>(be16(4), 1, kCwMaxRoomSide));
    char name[66];
    std::memcpy(name, block + 6, 65);
    name[65] = 0;
    cwCopyText((*record)->roomName, name);
    (*record)->roomFlags = be16(72);
    WindowRef window = (*record)->window;
    if (!window)
        return noErr;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    cwAdjustRoom(window);
    if (RecordOf(window) == record && (*record)->roomChangePending) {
        char desc[sizeof (*record)->pendingDescName];
        cwCopyText(desc, (*record)->pendingDescName);
        (*record)->roomChangePending = 0;
        (*record)->pendingDescName[0] = 0;
        (void)cwChangeRoom(desc, window); // Ignored: its failures are logged.
    }
    return noErr;
}

OSErr chat::HandleRmNm(CwInfoHdl record, PayloadReader& payload)
{
    // A short entry names nothing: it is ignored rather than read past its end.
    if (payload.Remaining() < 5)
        return noErr;
    uint16_t id = payload.U16();
    payload.Skip(3); // Users and flags.
    char name[65];
    payload.CStringField(name, sizeof name, std::min<uint32_t>(payload.Remaining(), 65));
    CwRoomRec** room = (*record)->room;
    bool changed = false;
    for (CwSpotRec* spot = room ? (*room)->spots : nullptr; spot; spot = spot->next)
        if (spot->destRoom == id) {
            cwCopyText(spot->destRoomName, name);
            changed = true;
        }
    if (changed)
        DirtyWholeView(record);
    return noErr;
}

OSErr chat::HandleLMsg(CwInfoHdl record, PayloadReader& payload)
{
    char text[1024];
    payload.CString(text, sizeof text);
    LogLine(record, LogClass::System, text);
    return noErr;
}

chat::RoomHitRec chat::HitRoom(CwInfoHdl record, Point where)
{
    RoomHitRec hit;
    for (CwUserRec* u = (*record)->usersTail; u; u = u->previous) {
        if (!u->region || !PtInRgn(where, u->region))
            continue;
        // The own avatar takes a click only to drag its top prop.
        bool const own = u->id == (*record)->ownID;
        if (own && !WornCount(u))
            continue;
        hit.kind = own ? RoomHitKind::OwnAvatar : RoomHitKind::User;
        hit.user = u;
        return hit;
    }
    if (CwLsPropRec* prop = LoosePropAt(record, where, &hit.propIndex)) {
        hit.kind = RoomHitKind::LooseProp;
        hit.prop = prop;
        return hit;
    }
    CwRoomRec** room = (*record)->room;
    for (CwSpotRec* spot = room ? (*room)->spots : nullptr; spot; spot = spot->next)
        if (spot->region && PtInRgn(where, spot->region)) {
            hit.kind = RoomHitKind::Spot;
            hit.spot = spot;
            return hit;
        }
    return hit;
}

void chat::ClickRoom(CwInfoHdl record, Point where, bool shift)
{
    // The room's scripts see the click first; one that handles it keeps it.
    if (ScriptsMouseDown(record, where))
        return;
    RoomHitRec hit = HitRoom(record, where);
    switch (hit.kind) {
    case RoomHitKind::User:
        CwSetWhisper((*record)->window, hit.user->id, shift);
        return;
    case RoomHitKind::OwnAvatar:
        DragWornProp(record, false);
        return;
    case RoomHitKind::LooseProp:
        DragLooseProp(record, hit.prop, hit.propIndex, false);
        return;
    case RoomHitKind::Spot: {
        Rect view = (*record)->viewRect;
        Point local = { int16_t(where.v + view.top), int16_t(where.h + view.left) };
        (void)CwSpotHit((*record)->window, int16_t(hit.spot->id), local, true); // Ignored: failures are the world's to show.
        return;
    }
    case RoomHitKind::Floor:
        WalkTo(record, where);
        return;
    }
}

void chat::WalkTo(CwInfoHdl record, Point where)
{
    // The own avatar steps there at once; the world tells the others.
    (void)CwExtSendMoveRequest((*record)->window, where); // Ignored: a lost move is only a missed step.
}

OSErr chat::RequestSpotPicture(CwInfoHdl record, CwSpotRec* spot, CwStateRec* state, char const* url, bool force)
{
    CwDnldReqRec* req = cwNewRequest(record);
    if (!req)
        return memFullErr;
    req->spotID = spot->id;
    req->stateID = uint16_t(state->id);
    cwCopyText(req->url, url);
    return cwRequest(url, cwNewSpotGrp, req, force, force);
}

void chat::DropUnusedPicture(CwRoomRec* room, ImageObject* picture)
{
    if (!picture)
        return;
    for (CwSpotRec* s = room ? room->spots : nullptr; s; s = s->next)
        for (CwStateRec* st = s->states; st; st = st->next)
            if (st->picture == picture)
                return;
    delete picture;
}

bool chat::ClaimPicture(CwRoomRec* room, CwStateRec* state)
{
    if (!state->pictureURL[0] || state->sharedPicture)
        return false;
    for (CwStateRec* s : StatesShowing(room, state->pictureURL))
        if (s != state)
            s->sharedPicture = 1;
    return true;
}

void chat::SetStatePicture(CwRoomRec* room, CwStateRec* state, ImageObject* picture)
{
    // States sharing the picture share the object. What they showed before goes once no state
    // shows it (a live picture's stand-in may still be shown by other spots).
    std::vector<ImageObject*> replaced;
    auto show = [&](CwStateRec* st) {
        if (st->picture && st->picture != picture)
            replaced.push_back(st->picture);
        st->picture = picture;
    };
    show(state);
    for (CwStateRec* st : StatesShowing(room, state->pictureURL))
        if (st != state && st->sharedPicture)
            show(st);
    std::sort(replaced.begin(), replaced.end());
    replaced.erase(std::unique(replaced.begin(), replaced.end()), replaced.end());
    for (ImageObject* old : replaced)
        DropUnusedPicture(room, old);
}

void CwFreeRoomRequests()
{
    cwFreeLiveRequests(nullptr);
}

// ---- Face pictures -------------------------------------------------------------------------------

OSErr chat::RequestFacePicture(CwInfoHdl record, uint32_t userID, char const* url)
{
    CwDnldReqRec* req = cwNewRequest(record);
    if (!req)
        return memFullErr;
    req->userID = userID;
    cwCopyText(req->url, url);
    // A user may put a new picture under the same name: it is always asked for again.
    CaMarkDirty(url);
    return cwRequest(url, cwHndlFaceImage, req, true, false);
}

uint32_t cwHndlFaceImage(CaRef ref, uintptr_t request, Boolean done, Boolean replaced, int32_t error,
    char const* message)
{
    auto* req = reinterpret_cast<CwDnldReqRec*>(request);
    CwInfoHdl record = nullptr;
    char what[64];
    std::snprintf(what, sizeof what, "%s", "Downloading face image");
    if (message && *message)
        std::snprintf(what, sizeof what, "(%s) Downloading face image", message);
    // The cache's own text goes in brackets before what was done (an empty message keeps the check).
    if (cwCompletionCommon(ref, req, done, replaced, message ? 0 : error, message ? "" : nullptr, what, &record)
        == CwUse::Stop)
        return 0;
    bool empty = true;
    OSErr err = noErr;
    ImageObject* picture = cwReadPicture(ref, &empty, &err);
    // A user who left (or a newer picture asked for since) takes nothing.
    if (err == noErr && !empty && picture && chat::SetFacePicture(record, req->userID, req->url, picture))
        picture = nullptr; // The user's now.
    delete picture;
    if (err != noErr)
        CwLogError((*record)->window, "Downloading face image", err);
    if (done)
        cwFreeRequest(req);
    return 0;
}
