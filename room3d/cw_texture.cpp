// Textures of 3-D rooms: one list shared by every chat window, entries found by name and held by
// their users, pictures fetched through the download cache and uploaded as mipmapped textures.

#include "room3d/cw_obj.h"

#include "chat/cw_room.h"
#include "chat/cw_room3d.h"
#include "chat/cw_window.h"
#include "net/ca_cache.h"
#include "platform/memory/memory.h"
#include "platform/thread/thread.h"
#include "props/image_object.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// Finds or makes one shared entry per texture name, fetches its pictures and turns them into a GL
// texture. A load either adds a hold to an entry already listed or links a new one and asks the
// cache for its alpha and colour pictures. Each download comes back through cwObj_NewTexture,
// which finds the entry by its serial, decodes the picture, combines it with its partner and
// uploads the result. The list is the state everything here shares. An entry lives until
// CwObj_ReleaseTexture drops its last hold, even while downloads are still on their way.
CwTextureRec* CwTextureList = nullptr;

namespace {

// Longest side a picture may keep; TextureSize shrinks anything beyond it and leaves smaller
// pictures alone.
constexpr int32_t kTextureMaxSide = 512;
constexpr size_t kTextureURLMax = 511;
constexpr OSErr kCaAlreadyQueued = -3215; // The cache counts it a success: the request stands.

// Raised before it is used, so the first entry gets serial 1.
uint32_t g_textureSerial = 0;

// The refcon of a download: the entry's serial, and whether it is the alpha picture.
uintptr_t cwRefcon(CwTextureRec const* t, bool alpha)
{
    // The low bit tells the two pictures apart and the rest is the serial: serial 5 gives 10 for
    // colour and 11 for alpha. cwObj_NewTexture undoes this with a shift and a mask, so both must
    // change together.
    return (uintptr_t(t->serial) << 1) | (alpha ? 1u : 0u);
}

// A download can outlive its entry, so callbacks carry a serial instead of a pointer. A freed
// entry is then simply not found, where a pointer would dangle.
CwTextureRec* cwFindBySerial(uint32_t serial)
{
    for (CwTextureRec* t = CwTextureList; t; t = t->next) {
        if (t->serial == serial)
            return t;
    }
    return nullptr;
}

// The chat window's record while the window is still open, else null.
CwInfoHdl cwOpenRecord(WindowRef window)
{
    // The open windows are walked afresh at each call, because a window may close between a
    // request and its answer. The test on window keeps a null one from matching a record that has
    // no window.
    for (Handle h = gCwFirstWin; h; h = (*reinterpret_cast<CwInfoHdl>(h))->nextWindow) {
        auto record = reinterpret_cast<CwInfoHdl>(h);
        if (window && (*record)->window == window)
            return record;
    }
    return nullptr;
}

// The caller must have dropped the last hold: t is gone afterwards. An entry without a previous
// one is the list's head, so the head moves on instead.
void cwUnlinkAndFree(CwTextureRec* t)
{
    if (t->previous)
        t->previous->next = t->next;
    else
        CwTextureList = t->next;
    if (t->next)
        t->next->previous = t->previous;
    if (t->glName && platform::GlStarted()) {
        // glDeleteTextures acts on the current context, so one is made current when none is.
        if (!aglGetCurrentContext())
            (void)platform::GlMakeRootCurrent(); // Ignored: GL started, the root is there.
        glDeleteTextures(1, &t->glName);
    }
    if (t->colourMap)
        DisposeGWorld(t->colourMap);
    if (t->alphaMap)
        DisposeGWorld(t->alphaMap);
    DisposePtr(reinterpret_cast<Ptr>(t));
}

// Asks the cache for one of the entry's two pictures. The resolved address is kept in the entry
// because the callback quotes it in its log lines. The download may complete inside CaOpen and the
// entry may go with it, so callers must look t up again before using it further.
OSErr cwRequest(CwInfoHdl record, CwTextureRec* t, bool alpha)
{
    char const* name = alpha ? t->alphaName : t->name;
    char* url = alpha ? t->alphaURL : t->colourURL;
    std::string resolved = chat::ResolveWorldFile((*record)->mediaBaseURL, name, kTextureURLMax);
    // The size is taken from the field, since url is only a pointer here and its own sizeof would
    // be that of a pointer.
    std::snprintf(url, sizeof t->colourURL, "%s", resolved.c_str());
    // A name that resolves to nothing is refused before the cache is asked.
    if (resolved.empty())
        return paramErr;
    return CaOpen(kDlRoomContent, url, nullptr, cwObj_NewTexture, nullptr, nullptr, cwRefcon(t, alpha), nullptr,
        nullptr, false, false);
}

// A null window means it has closed since the request; the message is then dropped.
void cwLogTexture(WindowRef window, char const* what, long code)
{
    if (window)
        CwLogError(window, what, code);
}

// Uploads the assembled pixels into the entry's GL texture, in the window's context when it has
// one (else the root), the window's GL lock held.
OSErr cwUpload(CwTextureRec* t, CwInfoHdl record, std::vector<uint8_t> const& rgba, int32_t w, int32_t h)
{
    AGLContext const previous = aglGetCurrentContext();
    auto context = record ? static_cast<AGLContext>((*record)->glContext) : nullptr;
    // Without a context of its own the upload goes through the root. Failing here leaves the
    // entry's GL name and its earlier picture as they were.
    if (context ? !aglSetCurrentContext(context) : !platform::GlMakeRootCurrent())
        return OSErr(-1);
    // The name is made once and reused, so a replaced picture or a late alpha shows up for every
    // holder without their noticing.
    if (!t->glName)
        glGenTextures(1, &t->glName);
    glBindTexture(GL_TEXTURE_2D, t->glName);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // This filter reads the smaller levels, so the mipmaps built below are required: with level 0
    // alone the texture would be incomplete and GL would draw as if it had none.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    GLint unpackAlign = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlign);
    // The rows in rgba follow each other without padding. With an alignment of 8, a picture 3 wide
    // (12 bytes a row) would be read as 16 bytes a row and come out skewed. The former value is
    // put back after the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // GLU scales sides that are not powers of two before it builds the levels, so the picture's
    // own size need not be one. It returns 0 on success.
    GLint const mip = gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlign);
    glBindTexture(GL_TEXTURE_2D, 0);
    OSErr err = noErr;
    if (GLenum code = aglGetError(); code != AGL_NO_ERROR) {
        if (record) {
            char line[128];
            std::snprintf(line, sizeof line, "*** AGL Error %s", reinterpret_cast<char const*>(aglErrorString(code)));
            CwLogMessage((*record)->window, line);
        }
        err = OSErr(-1);
    } else if (mip != 0) {
        err = OSErr(-1);
    }
    (void)aglSetCurrentContext(previous); // Ignored: it was current before.
    return err;
}

}

void room3d::TextureSize(int32_t width, int32_t height, int32_t* outWidth, int32_t* outHeight)
{
    *outWidth = width;
    *outHeight = height;
    if (width <= kTextureMaxSide && height <= kTextureMaxSide)
        return;
    // Only pictures with a side over 512 come this far. 1024 by 768 differ by 256, so the result
    // is 512 by 512 - 256 = 256. 2000 by 100 differ by 1900, which is too much for that, so the
    // shorter side becomes 100 * 512 / 2000 = 25.
    int32_t const longer = std::max(width, height);
    int32_t const shorter = std::min(width, height);
    int32_t other;
    if (longer - shorter < kTextureMaxSide) {
        // The longer side becomes 512 and the shorter loses what it lacked.
        other = kTextureMaxSide - (longer - shorter);
    } else {
        // Sides too unequal for that keep their proportion instead.
        other = int32_t(int64_t(shorter) * kTextureMaxSide / longer);
    }
    // A very thin picture would round to nothing: 5000 by 1 gives 512 / 5000 = 0, which is raised
    // to 1 so that a drawable world can be made.
    other = std::max(other, 1);
    *outWidth = width >= height ? kTextureMaxSide : other;
    *outHeight = width >= height ? other : kTextureMaxSide;
}

// On noErr the caller owns *out and must dispose of it; on any error it is null. The picture is
// rendered at its full size first and copied into a smaller world only when TextureSize asks for
// one.
OSErr room3d::DecodeTexturePicture(Handle data, GWorldPtr* out)
{
    *out = nullptr;
    bool const png = IsPNG(data);
    bool const jpeg = !png && IsJPEG(data);
    if (!png && !jpeg)
        return paramErr;
    Rect frame {};
    if (png) {
        if (OSErr err = GetPNGFrame(data, &frame); err != noErr)
            return err;
    } else {
        GetJPEGFrame(data, &frame);
    }
    // An empty frame is refused here, before a world is made of it and before its sides serve as
    // divisors.
    if (frame.right <= 0 || frame.bottom <= 0)
        return paramErr;
    GWorldPtr full = nullptr;
    if (QDErr err = NewGWorld(&full, 32, &frame, nullptr, nullptr, 0); err != noErr)
        return err;
    OSErr err = noErr;
    try {
        if (png) {
            err = PNGRender(data, full);
        } else {
            platform::GWorldSaver saver;
            SetGWorld(full, nullptr);
            // QuickDraw tints what it copies with the port's colours unless they are black on
            // white, so both are set before the JPEG is drawn.
            RGBColor const black { 0, 0, 0 }, white { 0xFFFF, 0xFFFF, 0xFFFF };
            RGBForeColor(&black);
            RGBBackColor(&white);
            err = JPEGRender(data, full, Point { 0, 0 });
        }
    } catch (...) {
        // An exception from a decoder becomes an error code, so the full-size world is still
        // disposed of below.
        err = -1;
    }
    if (err != noErr) {
        DisposeGWorld(full);
        return err;
    }
    int32_t w = 0, h = 0;
    TextureSize(frame.right, frame.bottom, &w, &h);
    // Nothing to shrink: the full-size world itself is handed over, and must not be disposed of
    // here.
    if (w == frame.right && h == frame.bottom) {
        *out = full;
        return noErr;
    }
    Rect const small { 0, 0, int16_t(h), int16_t(w) };
    GWorldPtr scaled = nullptr;
    if (QDErr e = NewGWorld(&scaled, 32, &small, nullptr, nullptr, 0); e != noErr) {
        DisposeGWorld(full);
        return e;
    }
    // Nearest pixel, alpha kept (a copy to the screen's kind of pixels would make it opaque).
    PixMapHandle from = GetGWorldPixMap(full);
    PixMapHandle to = GetGWorldPixMap(scaled);
    auto const* src = reinterpret_cast<uint8_t const*>(GetPixBaseAddr(from));
    auto* dst = reinterpret_cast<uint8_t*>(GetPixBaseAddr(to));
    // Rows are stepped by the worlds' own row bytes, which may exceed width times four.
    int32_t const srcRow = GetPixRowBytes(from), dstRow = GetPixRowBytes(to);
    // Each target pixel takes the source pixel at the same proportion: from 1024 columns to 512, x
    // = 3 reads column 6. The division rounds down, so the index stays below the source's side.
    for (int32_t y = 0; y < h; ++y) {
        auto const* srow = reinterpret_cast<uint32_t const*>(src + int64_t(y) * frame.bottom / h * srcRow);
        auto* drow = reinterpret_cast<uint32_t*>(dst + int64_t(y) * dstRow);
        for (int32_t x = 0; x < w; ++x)
            drow[x] = srow[int64_t(x) * frame.right / w];
    }
    DisposeGWorld(full);
    *out = scaled;
    return noErr;
}

// Merges whichever of the two pictures have arrived into one RGBA buffer. At least one must be
// given. The colour picture sets the size when there is one, otherwise the alpha picture does.
void room3d::AssembleRGBA(GWorldPtr colour, GWorldPtr alpha, std::vector<uint8_t>* rgba, int32_t* width,
    int32_t* height, bool* hasAlpha)
{
    Rect bounds {};
    GetPortBounds(colour ? colour : alpha, &bounds);
    int32_t const w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
    *width = w;
    *height = h;
    *hasAlpha = false;
    // The buffer is tightly packed, four bytes a pixel, which is what cwUpload tells GL to expect.
    rgba->assign(size_t(w) * size_t(h) * 4, 0);
    PixMapHandle cpm = colour ? GetGWorldPixMap(colour) : nullptr;
    PixMapHandle apm = alpha ? GetGWorldPixMap(alpha) : nullptr;
    Rect abounds {};
    if (alpha)
        GetPortBounds(alpha, &abounds);
    int32_t const aw = abounds.right - abounds.left, ah = abounds.bottom - abounds.top;
    for (int32_t y = 0; y < h; ++y) {
        // Pixel bytes are A, R, G, B; GL wants the bottom row first.
        uint8_t* dst = rgba->data() + size_t(h - 1 - y) * size_t(w) * 4;
        uint8_t const* crow = cpm ? reinterpret_cast<uint8_t const*>(GetPixBaseAddr(cpm)) + int64_t(y) * GetPixRowBytes(cpm)
                                  : nullptr;
        // The alpha picture may differ in size and is stretched to fit: with ah = 64 and h = 128,
        // row 10 reads alpha row 5. Columns are treated the same way below.
        uint8_t const* arow = apm ? reinterpret_cast<uint8_t const*>(GetPixBaseAddr(apm))
                + int64_t(int64_t(y) * ah / h) * GetPixRowBytes(apm)
                                  : nullptr;
        for (int32_t x = 0; x < w; ++x, dst += 4) {
            if (crow) {
                dst[0] = crow[x * 4 + 1];
                dst[1] = crow[x * 4 + 2];
                dst[2] = crow[x * 4 + 3];
                dst[3] = crow[x * 4];
            } else {
                // With only the alpha picture in, the colour is a mid grey, opaque until the mask
                // is applied below.
                dst[0] = dst[1] = dst[2] = 128;
                dst[3] = 255;
            }
            // The mask's red byte is taken as the opacity and replaces any alpha the colour
            // picture brought.
            if (arow)
                dst[3] = arow[int64_t(x) * aw / w * 4 + 1];
            // One pixel short of 255 is enough to mark the whole picture.
            if (dst[3] < 255)
                *hasAlpha = true;
        }
    }
}

OSErr CwObj_LoadTexture(CwInfoHdl record, CwObjRec* object)
{
    // An object that already has its texture holds it once; loading again would add a hold nobody
    // releases.
    if (!object->textureName[0] || object->texture)
        return noErr;
    return cwObj_LoadTextureURL(record, object->textureName, nullptr, &object->texture);
}

OSErr CwObj_LoadWinTexture(WindowRef window, char const* name, CwTextureRec** texture)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return paramErr;
    return cwObj_LoadTextureURL(record, name, nullptr, texture);
}

// Gives the caller one hold in *texture, to be returned through CwObj_ReleaseTexture. Entries are
// matched by name alone, so alphaName counts only when the entry is new. A request that fails is
// logged and still gives noErr: the entry exists, only without its picture.
OSErr cwObj_LoadTextureURL(CwInfoHdl record, char const* name, char const* alphaName, CwTextureRec** texture)
{
    for (CwTextureRec* t = CwTextureList; t; t = t->next) {
        if (std::strcmp(t->name, name) == 0) {
            ++t->useCount;
            *texture = t;
            return noErr;
        }
    }
    // The cleared block leaves the loaded flags, the maps, the GL name and the previous link at
    // zero, which the code below relies on.
    auto* t = reinterpret_cast<CwTextureRec*>(NewPtrClear(Size(sizeof(CwTextureRec))));
    if (!t)
        return memFullErr;
    std::snprintf(t->name, sizeof t->name, "%s", name);
    std::snprintf(t->alphaName, sizeof t->alphaName, "%s", alphaName ? alphaName : "");
    t->useCount = 1;
    t->serial = ++g_textureSerial;
    t->window = (*record)->window;
    t->hasAlpha = t->alphaName[0] ? 1 : 0;
    t->next = CwTextureList;
    if (CwTextureList)
        CwTextureList->previous = t;
    CwTextureList = t;
    *texture = t;
    // Copied out first, because t may not be read again once a request has run.
    uint32_t const serial = t->serial;
    if (t->alphaName[0]) {
        OSErr err = cwRequest(record, t, true);
        if (err != noErr && err != kCaAlreadyQueued)
            CwLogError((*record)->window, "Requesting object texture alpha", err);
    }
    // A held picture completes inside the request: the entry is looked up again after it.
    if (CwTextureRec* still = cwFindBySerial(serial)) {
        OSErr err = cwRequest(record, still, false);
        if (err != noErr && err != kCaAlreadyQueued)
            CwLogError((*record)->window, "Requesting object texture", err);
    }
    return noErr;
}

// Gives back one hold: a count of 2 falls to 1 and the entry stays, a count of 1 falls to 0 and it
// is freed. The pointer is only compared with the list's entries, so null or an entry already gone
// does nothing.
void CwObj_ReleaseTexture(CwTextureRec* texture)
{
    for (CwTextureRec* t = CwTextureList; t; t = t->next) {
        if (t == texture) {
            if (t->useCount > 0)
                --t->useCount;
            if (t->useCount == 0)
                cwUnlinkAndFree(t);
            return;
        }
    }
}

// The cache's callback for both pictures of an entry. Each way out after a file was handed over
// closes ref exactly once, and a new way out must do the same. It returns 0 whatever happened, so
// failures show only in the log.
uint32_t cwObj_NewTexture(CaRef ref, uintptr_t refcon, Boolean done, Boolean replaced, int32_t error,
    char const* message)
{
    CwTextureRec* t = cwFindBySerial(uint32_t(refcon >> 1));
    bool const alpha = refcon & 1;
    if (!t) {
        // Its holders went (a room change): nothing to fill.
        if (ref)
            CaClose(ref);
        return 0;
    }
    // The window may have closed while the download ran. The entry can still be held elsewhere, so
    // the picture is used all the same, through the root context and without log lines.
    CwInfoHdl record = cwOpenRecord(t->window);
    WindowRef window = record ? t->window : nullptr;
    uint8_t& loaded = alpha ? t->alphaLoaded : t->colourLoaded;
    char const* url = alpha ? t->alphaURL : t->colourURL;
    // A picture already taken is not taken again, unless the cache reports a finished download
    // that replaced the earlier file.
    if (loaded && !(done && replaced)) {
        if (ref)
            CaClose(ref);
        return 0;
    }
    if (error) {
        char line[700];
        if (message)
            std::snprintf(line, sizeof line, "(%s) Downloading object texture (%s)", message, url);
        else
            std::snprintf(line, sizeof line, "Downloading object texture (%s)", url);
        cwLogTexture(window, line, error);
        if (ref)
            CaClose(ref);
        return 0;
    }
    if (!ref)
        return 0;
    // Set before the file is read, so a picture that cannot be read or decoded is not tried again
    // at each further notice. The view also wants colourLoaded before it shows a texture, so a
    // mask that arrives first stays unseen.
    loaded = 1;
    uint32_t const size = CaGetFileSize(ref);
    Handle data = size ? NewHandle(Size(size)) : nullptr;
    int32_t length = int32_t(size);
    OSErr err = noErr;
    if (data)
        err = CaRead(ref, *data, &length);
    CaClose(ref);
    // Reaching the end of the file is no failure: the bytes read so far count, and the handle is
    // cut to them below.
    if (!data || (err != noErr && err != eofErr) || length <= 0) {
        if (data)
            DisposeHandle(data);
        return 0;
    }
    SetHandleSize(data, length);
    if (!IsPNG(data) && !IsJPEG(data)) {
        DisposeHandle(data);
        char line[700];
        std::snprintf(line, sizeof line, "Object texture %s unknown file type", url);
        cwLogTexture(window, line, 0);
        return 0;
    }
    GWorldPtr picture = nullptr;
    err = room3d::DecodeTexturePicture(data, &picture);
    DisposeHandle(data);
    if (err != noErr)
        return 0; // A picture that does not decode uploads nothing.
    // Both decoded pictures stay with the entry, so whichever arrives second can be merged with
    // the first. A replacement disposes of the one it follows.
    GWorldPtr& kept = alpha ? t->alphaMap : t->colourMap;
    if (kept)
        DisposeGWorld(kept);
    kept = picture;
    std::vector<uint8_t> rgba;
    int32_t w = 0, h = 0;
    bool hasAlpha = false;
    room3d::AssembleRGBA(t->colourMap, t->alphaMap, &rgba, &w, &h, &hasAlpha);
    // Only ever switched on here: an entry requested with an alpha name has it set from the start.
    if (hasAlpha)
        t->hasAlpha = 1;
    if (record) {
        // Holds the window's GL lock until the upload is over, which is why cwUpload does not take
        // it.
        platform::SemaphoreLock lock((*record)->glMutex);
        (void)cwUpload(t, record, rgba, w, h); // Ignored: AGL errors are logged inside.
    } else {
        (void)cwUpload(t, nullptr, rgba, w, h); // Ignored: no window left to tell.
    }
    // Every window showing a room in 3-D may draw it: each shows it in its next frame.
    for (Handle h = gCwFirstWin; h; h = (*reinterpret_cast<CwInfoHdl>(h))->nextWindow)
        chat::WantFrame3D(reinterpret_cast<CwInfoHdl>(h));
    return 0;
}
