#include "plugins/pl_media.h"

#include "chat/cw_props.h"
#include "chat/cw_room.h"
#include "chat/cw_status.h"
#include "chat/cw_users.h"
#include "chat/cw_window.h"
#include "net/ca_cache.h"
#include "platform/be_reader.h"
#include "platform/mac_errors.h"
#include "platform/memory/memory.h"
#include "platform/pstring.h"
#include "platform/qd/qd.h"
#include "props/image_object.h"
#include "props/iu_codec.h"
#include "shell/dvf_offscreen.h"
#include "shell/ma_sound.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

namespace plugins {

namespace {

// One fetch under way. The cache is handed the fetch's number, not its record: a completion that
// comes after the record is gone (or one the cache delivers twice) finds nothing and does nothing.
// The window is kept by its identifier, so a fetch that outlives its window calls nobody: the
// plugin's reference constant died with the window's table.
struct PlDnldContextRec {
    BrmSoundProc soundProc;
    BrmDataProc dataProc;
    BrmRefCon refcon;
    uintptr_t windowID;
};

std::unordered_map<uintptr_t, PlDnldContextRec>& Contexts()
{
    static std::unordered_map<uintptr_t, PlDnldContextRec> contexts;
    return contexts;
}

uintptr_t g_lastContext = 0;

WindowRef ContextWindow(PlDnldContextRec const& context)
{
    CwInfoHdl record = chat::RecordOfPropRefcon(context.windowID);
    return record ? (*record)->window : nullptr;
}

void ShowStatus(WindowRef window, char const* text)
{
    Str255 p;
    platform::ToPascal(text, p);
    CwSetStatus(window, p, false);
}

// The URL of a name as the world's files resolve; empty for no name or a URL past the limit.
std::string MediaURL(WindowRef window, char const* name)
{
    if (!name || !name[0] || strnlen(name, kPlMaxMediaURL + 1) > kPlMaxMediaURL)
        return {};
    char base[256] = {};
    CwGetBaseUrl(window, base);
    base[sizeof base - 1] = 0;
    return chat::ResolveWorldFile(base, name, kPlMaxMediaURL);
}

// A new pointer block of size bytes; null when memory is short. A block larger than what the
// system can still give is not attempted, so a big file fails cleanly. It is not cleared: the
// file fills it whole, and a file that falls short is refused.
Ptr NewBlock(uint32_t size)
{
    if (long(size) > FreeMem())
        return nullptr;
    return NewPtr(Size(size));
}

// The whole file of an open cache reference into a new block; *size its length.
OSErr ReadWhole(CaRef ref, Ptr* out, uint32_t* size)
{
    *out = nullptr;
    *size = CaGetFileSize(ref);
    Ptr block = NewBlock(*size);
    if (!block)
        return memFullErr;
    int32_t length = int32_t(*size);
    OSErr err = *size ? CaRead(ref, block, &length) : OSErr(noErr);
    if (err != noErr || uint32_t(length) != *size) {
        DisposePtr(block);
        return err != noErr ? err : OSErr(eofErr);
    }
    *out = block;
    return noErr;
}

// Takes the fetch's record off the table when the cache's call is the last one (done);
// false when there is none (gone already, or not done yet).
bool TakeContext(uintptr_t id, Boolean done, PlDnldContextRec* out)
{
    auto it = Contexts().find(id);
    if (it == Contexts().end() || !done)
        return false;
    *out = it->second;
    Contexts().erase(it);
    return true;
}

void plDnldStatus(uintptr_t id, uint32_t received, uint32_t total)
{
    auto it = Contexts().find(id);
    if (it == Contexts().end())
        return;
    WindowRef window = ContextWindow(it->second);
    if (!window)
        return;
    char got[kCwSizeStrLen], all[kCwSizeStrLen], text[96];
    std::snprintf(text, sizeof text, "Downloading: %s of %s", cwSizeStr(got, received), cwSizeStr(all, total));
    ShowStatus(window, text);
}

// A plugin's completion procedure may throw; it must not unwind through the cache.
template<typename Call>
void CallPlugin(WindowRef window, Call call)
{
    try {
        call();
    } catch (...) {
        CwLogError(window, "Exception during plugin processing", 0);
    }
}

uint32_t plDnldDone(CaRef ref, uintptr_t id, Boolean done, Boolean, int32_t error, char const*)
{
    PlDnldContextRec context {};
    if (!TakeContext(id, done, &context)) {
        CaClose(ref);
        return 0;
    }
    WindowRef window = ContextWindow(context);
    CaClose(ref);
    if (!window)
        return 0;
    ShowStatus(window, "");
    if (error != noErr)
        CwLogError(window, "Downloading file", error);
    CallPlugin(window, [&] { (void)context.soundProc(context.refcon); }); // Ignored: the plugin's own answer.
    return 0;
}

uint32_t plDataDnldDone(CaRef ref, uintptr_t id, Boolean done, Boolean, int32_t error, char const* message)
{
    PlDnldContextRec context {};
    if (!TakeContext(id, done, &context)) {
        CaClose(ref);
        return 0;
    }
    WindowRef window = ContextWindow(context);
    if (!window) {
        CaClose(ref);
        return 0;
    }
    ShowStatus(window, "");
    Ptr block = nullptr;
    uint32_t size = 0;
    if (error == noErr && !ref)
        error = fnfErr;
    if (error != noErr) {
        if (message && message[0]) {
            char what[320];
            std::snprintf(what, sizeof what, "(%s) Downloading", message);
            CwLogError(window, what, error);
        } else {
            CwLogError(window, "Downloading", error);
        }
    } else if (OSErr err = ReadWhole(ref, &block, &size); err != noErr) {
        // The plugin hears of the failure as of any other, rather than waiting for ever.
        CwLogError(window, err == memFullErr ? "Trying to load sound" : "Downloading", err);
        size = 0;
    }
    CaClose(ref);
    CallPlugin(window, [&] { (void)context.dataProc(block, int32_t(size), context.refcon); }); // Ignored: the plugin's own answer.
    return 0;
}

int32_t Fetch(WindowRef window, char const* name, PlDnldContextRec context, bool data, bool reload)
{
    char const* what = data ? "Requesting file" : "Requesting sound file";
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return paramErr;
    std::string const url = MediaURL(window, name);
    if (url.empty())
        return paramErr;
    context.windowID = chat::PropRefcon(record);
    uintptr_t const id = ++g_lastContext;
    try {
        Contexts().emplace(id, context);
    } catch (std::bad_alloc const&) {
        CwLogError(window, what, memFullErr);
        return memFullErr;
    }
    OSErr err = CaOpen(kDlRoomContent, url.c_str(), nullptr, data ? plDataDnldDone : plDnldDone, plDnldStatus,
        nullptr, id, nullptr, nullptr, false, reload, data ? kDlAnyKind : kDlSoundFile);
    if (err == noErr)
        return noErr;
    Contexts().erase(id);
    if (err == kErrCacheNoFileYet)
        return err;
    CwLogError(window, what, err);
    return 0;
}

// The size of a PNG from its IHDR chunk, which must come first.
bool PngSize(uint8_t const* d, size_t size, uint32_t* width, uint32_t* height)
{
    static uint8_t const kSignature[8] = { 137, 80, 78, 71, 13, 10, 26, 10 };
    if (size < 24 || std::memcmp(d, kSignature, 8) != 0 || std::memcmp(d + 12, "IHDR", 4) != 0)
        return false;
    *width = platform::LoadBE32(d + 16);
    *height = platform::LoadBE32(d + 20);
    return true;
}

// The size of a JPEG from its first frame header (SOF0 to SOF15, leaving out the markers that
// share the range: DHT, JPG and DAC), walking the segments from the start.
bool JpegSize(uint8_t const* d, size_t size, uint32_t* width, uint32_t* height)
{
    if (size < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return false;
    size_t at = 2;
    while (at + 4 <= size) {
        if (d[at] != 0xFF)
            return false;
        uint8_t const marker = d[at + 1];
        if (marker == 0xFF) { // Fill byte.
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            return false; // The picture's data begins (or ends) before any frame header.
        size_t const length = size_t(d[at + 2]) << 8 | d[at + 3];
        if (length < 2 || at + 2 + length > size)
            return false;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (length < 7)
                return false;
            *height = uint32_t(d[at + 5]) << 8 | d[at + 6];
            *width = uint32_t(d[at + 7]) << 8 | d[at + 8];
            return true;
        }
        at += 2 + length;
    }
    return false;
}

// What the rendering made, disposed of on every path but success.
struct RenderParts {
    GWorldPtr pixels = nullptr;
    GDHandle pixelsDevice = nullptr;
    bool pixelsLocked = false;
    PixMapHandle image = nullptr;
    PixMapHandle mask = nullptr;

    ~RenderParts()
    {
        if (pixelsLocked)
            DVF_UnlockOffScreen(pixels);
        if (pixels)
            DVF_DisposeOffScreen(pixels, pixelsDevice);
        if (image)
            DVF_DisposePixMap(image);
        if (mask)
            DVF_DisposePixMap(mask);
    }
};

void BlackOnWhite()
{
    RGBColor const black { 0, 0, 0 };
    RGBColor const white { 0xFFFF, 0xFFFF, 0xFFFF };
    RGBForeColor(&black);
    RGBBackColor(&white);
}

// A new pixel map of the world's size and depth holding a copy of its pixels.
OSErr CopyOut(GWorldPtr world, Rect* frame, CTabHandle colours, int16_t depth, PixMapHandle* out)
{
    SetGWorld(world, nullptr);
    BlackOnWhite();
    if (OSErr err = DVF_CreatePixMap(out, frame, colours, depth); err != noErr)
        return err;
    CopyBits(GetPortBitMapForCopyBits(world), reinterpret_cast<BitMap const*>(**out), frame, frame, srcCopy, nullptr);
    return noErr;
}

}

bool PlPictureSize(uint8_t const* data, size_t size, uint32_t* width, uint32_t* height)
{
    if (!data || !width || !height)
        return false;
    return PngSize(data, size, width, height) || JpegSize(data, size, width, height);
}

int32_t PlPlaySound(WindowRef window, char const* name)
{
    if (!chat::RecordOf(window) || !name)
        return paramErr;
    // A full URL may name a sound of the world's list.
    if (std::strncmp(name, "http://", 7) == 0 && CwPlaySound(window, name) == noErr)
        return noErr;
    std::string const url = MediaURL(window, name);
    if (url.empty())
        return paramErr;
    CaRef ref = 0;
    if (OSErr err = CaOpen(kDlRoomContent, url.c_str(), &ref, nullptr, nullptr, nullptr, 0, nullptr, nullptr, false,
            false, kDlSoundFile);
        err != noErr)
        return err;
    if (!ref)
        return noErr; // New to the cache: its download has started, and nothing plays now.
    Ptr block = nullptr;
    uint32_t size = 0;
    OSErr err = ReadWhole(ref, &block, &size);
    CaClose(ref);
    if (err != noErr) {
        if (err == memFullErr)
            CwLogError(window, "Trying to play sound", err);
        return err;
    }
    err = PlayWave(block, size, true, false);
    DisposePtr(block);
    return err;
}

int32_t PlFetchSound(WindowRef window, char const* name, BrmSoundProc callback, BrmRefCon refcon)
{
    if (!callback)
        return paramErr;
    return Fetch(window, name, PlDnldContextRec { callback, nullptr, refcon, 0 }, false, false);
}

int32_t PlFetchData(WindowRef window, char const* name, BrmDataProc callback, BrmRefCon refcon, uint8_t reload)
{
    if (!callback)
        return paramErr;
    return Fetch(window, name, PlDnldContextRec { nullptr, callback, refcon, 0 }, true, reload != 0);
}

int32_t PlPlaySoundData(void const* wave, uint8_t flush, uint8_t loop)
{
    // The block comes without its length: the RIFF header's is the only one there is, so the
    // header must be there and its figure believable before anything past it is read.
    auto const* d = static_cast<uint8_t const*>(wave);
    if (!d || std::memcmp(d, "RIFF", 4) != 0)
        return paramErr;
    uint32_t const declared = uint32_t(d[4]) | uint32_t(d[5]) << 8 | uint32_t(d[6]) << 16 | uint32_t(d[7]) << 24;
    if (declared > kPlMaxWaveBytes - 8)
        return paramErr;
    return PlayWave(d, declared + 8, flush != 0, loop != 0);
}

void PlStopSounds()
{
    StopSounds();
}

int32_t PlRenderImage(Handle file, Rect* frame, PixMapHandle* image, PixMapHandle* mask)
{
    if (image)
        *image = nullptr;
    if (mask)
        *mask = nullptr;
    if (!frame || !image || !mask || !file || !platform::IsValidHandle(file))
        return paramErr;
    *frame = Rect {};
    uint8_t const* bytes = *file ? reinterpret_cast<uint8_t const*>(*file) : nullptr;
    size_t const size = bytes ? size_t(GetHandleSize(file)) : 0;

    // The size is judged in full before a decoder sees it: a side past the limits would be cut to
    // 16 bits by the frame.
    uint32_t width = 0, height = 0;
    if (PlPictureSize(bytes, size, &width, &height)
        && (width > uint32_t(kMaxPixSide) || height > uint32_t(kMaxPixSide)
            || uint64_t(width) * height > uint64_t(kMaxPixArea)))
        return memFullErr;

    Rect box {};
    bool const png = IsPNG(file);
    bool const jpeg = !png && IsJPEG(file);
    if (png) {
        if (OSErr err = GetPNGFrame(file, &box); err != noErr)
            return err;
    } else if (jpeg) {
        GetJPEGFrame(file, &box);
    }
    if (box.right - box.left < 1 || box.bottom - box.top < 1) {
        CwLogError(CwActive(), "Could not load file", 0);
        return noErr;
    }

    RenderParts parts;
    if (png) {
        // A PNG decodes straight into the image, and its alpha becomes the mask: the same pixels
        // a round trip through offscreens would give, without copying them twice.
        if (OSErr err = DVF_CreatePixMap(&parts.image, &box, nullptr, 32); err != noErr)
            return err;
        if (OSErr err = PNGRenderPixMap(file, parts.image); err != noErr)
            return err;
        if (OSErr err = DVF_CreatePixMap(&parts.mask, &box, gGryClrTbl, 8); err != noErr)
            return err;
        if (!IuMaskFromAlpha(parts.image, parts.mask, box, false)) {
            DVF_DisposePixMap(parts.mask);
            parts.mask = nullptr;
        }
    } else {
        // A JPEG draws into a port: an offscreen, black on white, copied out; it has no mask.
        platform::GWorldSaver saver;
        if (uint32_t err = DVF_CreateOffScreen(&box, 32, nullptr, &parts.pixels, &parts.pixelsDevice); err != 0)
            return int32_t(err);
        parts.pixelsLocked = DVF_LockOffScreen(parts.pixels);
        SetGWorld(parts.pixels, nullptr);
        BlackOnWhite();
        if (OSErr err = JPEGRender(file, parts.pixels, Point { 0, 0 }); err != noErr) {
            CwLogError(CwActive(), "importing jpeg image", err);
            return err;
        }
        if (OSErr err = CopyOut(parts.pixels, &box, nullptr, 32, &parts.image); err != noErr)
            return err;
    }
    *frame = box;
    *image = parts.image;
    *mask = parts.mask;
    parts.image = nullptr;
    parts.mask = nullptr;
    return noErr;
}

}
