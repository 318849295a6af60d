/*
 * Implements the calls a plugin can make on the program: memory, drawing, offscreen worlds and
 * windows (the DVF_ methods), and chat, rooms, spots, props, sound and peers (the DVBR_ methods).
 * Each method goes through LiveWindow, which refuses the call unless it comes on the noted plugin
 * thread and its chat window still has a record, so NotePluginThread has to run before any service
 * works. Arguments are then checked, and many pointers are compared with the shared lists in
 * Made() or with the platform's live ports before they are read. What passes is converted (C text
 * to length-prefixed strings, word arrays to prop ids) and forwarded to the chat, shell or
 * platform function that does the work. Create calls add to the lists, dispose calls take away,
 * and PlCloseMadeWindows closes the windows still listed.
 */
#include "plugins/pl_api.h"

#include "chat/cw_connect.h"
#include "chat/cw_props.h"
#include "chat/cw_render.h"
#include "chat/cw_requests.h"
#include "chat/cw_spots.h"
#include "chat/cw_status.h"
#include "chat/cw_talk.h"
#include "chat/cw_users.h"
#include "chat/cw_window.h"
#include "net/dv_community.h"
#include "platform/control/control.h"
#include "platform/event/event.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "platform/region/region.h"
#include "platform/window/window.h"
#include "plugins/pl_internal.h"
#include "plugins/pl_media.h"
#include "plugins/pl_modules.h"
#include "props/iu_codec.h"
#include "plugins/pl_peer.h"
#include "props/pm_store.h"
#include "shell/dvf_errors.h"
#include "shell/dvf_framework.h"
#include "shell/dvf_offscreen.h"
#include "shell/win_tracking.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <vector>

// Operations that answer -50 here forward to services that do not exist yet (media, peers,
// data messages, posts and the prop image codec).

namespace plugins {

namespace {

pthread_t g_pluginThread {};
// Needed beside the thread id because pthread_t has no portable value meaning "none". While it is
// false, OnPluginThread answers false on every thread.
bool g_pluginThreadSet = false;

// A plugin's text, read no further than 255 bytes.
std::string Bounded(char const* text)
{
    // strnlen stops at the terminator or after 255 bytes, so a text with no terminator is not
    // followed further. A 300-byte text gives its first 255 bytes.
    return std::string(text, strnlen(text, 255));
}

// A plugin's text as one line: at most 255 characters.
void ToLine(char const* text, Str255 out)
{
    // The cut at 255 makes the length fit the one length byte and the text fit the 255 bytes
    // behind it. "Hi" becomes 2, 'H', 'i'. Bytes after the text are left unset, so readers must go
    // by the length byte and not look for a terminator.
    size_t n = strnlen(text, 255);
    out[0] = uint8_t(n);
    std::memcpy(out + 1, text, n);
}

// 8-bit components into the 16-bit colour (255 becomes 65280).
RGBColor Rgb8(int16_t r, int16_t g, int16_t b)
{
    // Only the low byte of each component counts: 128 becomes 32768, 256 becomes 0 and -1 becomes
    // 65280. The inner cast keeps the shift on an unsigned value.
    return RGBColor { uint16_t(uint16_t(r & 0xFF) << 8), uint16_t(uint16_t(g & 0xFF) << 8), uint16_t(uint16_t(b & 0xFF) << 8) };
}

// A plugin sets at most this many props at once; a larger count is refused rather than read.
constexpr uint16_t kPlMaxSetProps = 255;

// What plugins made through the service objects. Pointers a plugin hands back are checked against
// these (and against the ports the platform knows to be open) before anything is read through
// them, so a stale or made-up pointer is refused instead of reaching the drawing code; and a
// plugin can dispose of only what it made.
struct MadeRec {
    // The entries are borrowed pointers: taking one off a list frees nothing, so each dispose
    // method both erases the entry and calls the matching dispose function.
    std::vector<GWorldPtr> worlds;
    std::vector<PixMapHandle> pixmaps;
    std::vector<WindowRef> windows;
};

// One set for all PlService objects, so ownership is recorded for plugins as a whole and not per
// plugin. The lists have no lock; service methods touch them only after LiveWindow has confirmed
// the plugin thread.
MadeRec& Made()
{
    static MadeRec made;
    return made;
}

template<typename T>
bool Has(std::vector<T> const& list, T item)
{
    // Compares pointer values only and never reads through the item, so a stale pointer can be
    // asked about. Null is never in a list, which lets callers skip a separate null check.
    return item && std::find(list.begin(), list.end(), item) != list.end();
}

// Gives the port drawing goes to, or null when the platform no longer counts it as open. Methods
// that draw use a null answer as their reason to do nothing.
GrafPtr CurrentPort()
{
    GrafPtr port = nullptr;
    GetPort(&port);
    return platform::IsLivePort(port) ? port : nullptr;
}

// zeroKeeps says whether 0 is accepted as "keep the present depth". DVF_UpdateOffScreen and the
// codec check pass true; the create calls pass false, because something new has no depth to keep.
bool KnownDepth(int16_t depth, bool zeroKeeps)
{
    return (zeroKeeps && depth == 0) || depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16
        || depth == 32;
}

// The codec takes depth 0 (the map's own) or a depth a map can have.
bool KnownCodecDepth(uint16_t depth)
{
    // The range is checked before the narrowing, so the cast to int16_t cannot change the value.
    return depth <= 32 && KnownDepth(int16_t(depth), true);
}

// A null table counts as "none given" and passes; anything else has to be a handle the platform
// recognises.
bool KnownTable(CTabHandle colours)
{
    return !colours || platform::IsValidHandle(reinterpret_cast<Handle>(colours));
}

// A region made by NewRgn (null counts as none given).
bool KnownRegion(RgnHandle rgn)
{
    Handle const h = reinterpret_cast<Handle>(rgn);
    // Validity is tested first because GetHandleSize needs a real handle. The size then has to
    // match MacRegion exactly, so a valid handle to some other block is refused unless it happens
    // to have that size.
    return !rgn || (platform::IsValidHandle(h) && GetHandleSize(h) == Size(sizeof(MacRegion)));
}

// An offscreen or window port that is open now.
bool KnownWorld(GWorldPtr world)
{
    return platform::IsLivePort(world);
}

// A pixel map the plugin made, or that of one of its worlds or of the current port.
bool KnownPixMap(PixMapHandle pm)
{
    if (!pm)
        return false;
    if (Has(Made().pixmaps, pm))
        return true;
    // The map of a world is not on the pixmaps list, so it is looked up through each world. That
    // is how a handle obtained from DVF_GetGWorldPixMap is accepted later.
    for (GWorldPtr w : Made().worlds)
        if (GetGWorldPixMap(w) == pm)
            return true;
    GrafPtr port = CurrentPort();
    return port && GetGWorldPixMap(port) == pm;
}

// The bit map of a pixel map the plugin made, of one of its worlds or windows, or of the current
// port. A bit map the plugin filled in itself is refused: its base address cannot be checked.
bool KnownBitMap(BitMap const* map)
{
    if (!map)
        return false;
    // The comparison is between addresses, not contents: *pm is where the pixel map record lies
    // now, and that must be the very pointer passed in. A copy of the same record at another
    // address does not match.
    for (PixMapHandle pm : Made().pixmaps)
        if (map == reinterpret_cast<BitMap const*>(*pm))
            return true;
    for (GWorldPtr w : Made().worlds)
        if (map == GetPortBitMapForCopyBits(w))
            return true;
    // Windows need the extra GetWindowPort step, since the bit map belongs to the window's port
    // and not to the window itself.
    for (WindowRef w : Made().windows)
        if (map == GetPortBitMapForCopyBits(GetWindowPort(w)))
            return true;
    GrafPtr port = CurrentPort();
    return port && map == GetPortBitMapForCopyBits(port);
}

// A screen, the device of one of the plugin's worlds, the current one, or none.
bool KnownDevice(GDHandle device)
{
    // Null is accepted, which lets DVF_SetGWorld be called with a port alone.
    if (!device)
        return true;
    for (GDHandle d = GetDeviceList(); d; d = GetNextDevice(d))
        if (d == device)
            return true;
    for (GWorldPtr w : Made().worlds)
        if (GetGWorldDevice(w) == device)
            return true;
    // The current device is accepted too, so a plugin can save port and device with DVF_GetGWorld
    // and put them back with DVF_SetGWorld even when the device is neither a screen nor one of its
    // worlds'.
    CGrafPtr port = nullptr;
    GDHandle current = nullptr;
    GetGWorld(&port, &current);
    return device == current;
}

// A window's content: not empty, no side longer than an offscreen's.
bool PlainSize(Rect const& r)
{
    // The differences are computed as int, so extreme coordinates do not wrap. A rectangle with
    // bottom equal to top is empty and refused; a side of exactly kMaxPixSide is allowed.
    return r.bottom > r.top && r.right > r.left && r.bottom - r.top <= kMaxPixSide && r.right - r.left <= kMaxPixSide;
}

// A plugin's prop id: five words in host order, the creator's four, then the creation time.
PmPropID ToPropID(uint32_t const* words)
{
    // Reads exactly five words, so callers must have checked the pointer for null first.
    // FromPropID is the reverse and writes the same five in the same order.
    return PmPropID { { words[0], words[1], words[2], words[3] }, words[4] };
}

void FromPropID(PmPropID const& id, uint32_t* words)
{
    for (int i = 0; i < 4; ++i)
        words[i] = id.creator[i];
    words[4] = id.created;
}

// Walks the room's user list from the head and gives the record itself, not a copy, or null when
// nobody has that id. DVBR_GetUserName and DVBR_GetUserPos pass LiveWindow() straight in, so a
// refused call arrives as a null window, which RecordOf has to answer with no record.
CwUserRec* FindUser(WindowRef window, uint32_t id)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return nullptr;
    for (CwUserRec* u = (*record)->usersHead; u; u = u->next) {
        if (u->id == id)
            return u;
    }
    return nullptr;
}

}

// Run this on the thread that is to run plugins, before they make any call: it records the calling
// thread. Calling it again on another thread moves the permission there, and the former thread is
// then refused.
void NotePluginThread()
{
    g_pluginThread = pthread_self();
    g_pluginThreadSet = true;
}

bool OnPluginThread()
{
    // The flag is tested first because the id means nothing until NotePluginThread has stored one.
    return g_pluginThreadSet && pthread_equal(g_pluginThread, pthread_self());
}

// The gate for the service methods. It gives the chat window, or null when the object has none,
// the call is on another thread, or the window no longer has a record. The thread is tested before
// RecordOf, so chat records are not looked up from a foreign thread. Callers must treat null as
// "do nothing and answer the refusal value", and should ask again on each call instead of keeping
// the window.
WindowRef PlService::LiveWindow() const
{
    if (!m_window || !OnPluginThread() || !chat::RecordOf(m_window))
        return nullptr;
    return m_window;
}

Handle PlService::DVF_NewHandleClear(int32_t size)
{
    if (!LiveWindow() || size < 0)
        return nullptr;
    return NewHandleClear(size);
}

void PlService::DVF_DisposeHandle(Handle h)
{
    if (LiveWindow() && h)
        DisposeHandle(h);
}

uint32_t PlService::DVF_TickCount()
{
    return LiveWindow() ? TickCount() : 0;
}

int32_t PlService::DVF_Random()
{
    // rand() is never negative, so the negative paramErr of a refused call cannot be mistaken for
    // a random number.
    return LiveWindow() ? int32_t(std::rand()) : int32_t(paramErr);
}

uint8_t PlService::DVF_BitTst(void* bytes, int16_t bit)
{
    if (!LiveWindow() || !bytes || bit < 0)
        return 0;
    // Bits are numbered from the high end of each byte, as in the Toolbox's BitTst. Bit 10 lies in
    // byte 10 >> 3 = 1, and is shifted down by 7 - 2 = 5, so it is the 0x20 bit. DVF_BitSet and
    // DVF_BitClr use the same numbering: 0x80 >> 2 is also 0x20.
    return (static_cast<uint8_t const*>(bytes)[bit >> 3] >> (7 - (bit & 7))) & 1;
}

void PlService::DVF_BitSet(void* bytes, int16_t bit)
{
    if (LiveWindow() && bytes && bit >= 0)
        static_cast<uint8_t*>(bytes)[bit >> 3] |= uint8_t(0x80 >> (bit & 7));
}

void PlService::DVF_BitClr(void* bytes, int16_t bit)
{
    if (LiveWindow() && bytes && bit >= 0)
        static_cast<uint8_t*>(bytes)[bit >> 3] &= uint8_t(~(0x80 >> (bit & 7)));
}

int16_t PlService::DVF_GetPrefsFolder(DVF_FldrRef* folder)
{
    if (!LiveWindow() || !folder)
        return paramErr;
    return ::DVF_GetPrefsFolder(folder);
}

uint8_t PlService::DVF_LockOffScreen(GWorldPtr world)
{
    // Being open is not enough here: the world must be one made through these services, so a
    // plugin cannot lock or unlock the program's own worlds.
    if (!LiveWindow() || !Has(Made().worlds, world))
        return 0;
    return ::DVF_LockOffScreen(world) ? 1 : 0;
}

void PlService::DVF_UnlockOffScreen(GWorldPtr world)
{
    if (LiveWindow() && Has(Made().worlds, world))
        ::DVF_UnlockOffScreen(world);
}

uint32_t PlService::DVF_ErRegister(int16_t module, int16_t error)
{
    // A refused call gives paramErr as an unsigned number, -50 becoming 4294967246, and registers
    // nothing. Other methods with this return type register their refusal and give back the
    // registered value.
    return LiveWindow() ? ::DVF_ErRegister(module, error) : uint32_t(paramErr);
}

void PlService::DVF_LocalToGlobalRect(Rect* r)
{
    if (LiveWindow() && r && CurrentPort())
        ::DVF_LocalToGlobalRect(r);
}

// world is both input and output: it must hold a listed world on entry and may hold another on
// return, so the plugin has to use the returned pointer from then on. Depth 0 is allowed, and the
// last argument is ignored. On refusal neither *world nor *device is written.
uint32_t PlService::DVF_UpdateOffScreen(Rect* bounds, int16_t depth, CTabHandle colours, GWorldPtr* world, GDHandle* device, uint8_t)
{
    if (!LiveWindow() || !bounds || !world || !Has(Made().worlds, *world) || !KnownTable(colours) || !KnownDepth(depth, true))
        return ::DVF_ErRegister(-1, paramErr);
    // The old pointer is kept because the call below overwrites *world, and the list can only be
    // corrected by knowing both. Without that, the replaced pointer would still pass Has() and the
    // new one would be refused.
    GWorldPtr const old = *world;
    GDHandle dev = nullptr;
    uint32_t const result = ::DVF_UpdateOffScreen(bounds, depth, colours, world, &dev);
    // A failed change may have replaced the world, or left none.
    if (*world != old) {
        std::erase(Made().worlds, old);
        if (*world)
            Made().worlds.push_back(*world);
    }
    if (device)
        *device = dev;
    return result;
}

GDHandle PlService::DVF_GetDominantDev(Rect* globalRect)
{
    if (!LiveWindow() || !globalRect)
        return nullptr;
    return ::DVF_GetDominantDev(globalRect);
}

void PlService::DVF_DisplayError(int16_t listID, int16_t index, uint32_t error)
{
    if (LiveWindow())
        ::DVF_DisplayError(listID, index, error);
}

void PlService::DVF_Frame3d(Rect* r, int16_t depth)
{
    if (LiveWindow() && r && CurrentPort())
        ::DVF_Frame3d(r, depth);
}

uint32_t PlService::DVF_ResizeHandle(Handle h, int32_t size)
{
    // Negative sizes are refused before the resize; size 0 is passed on.
    if (!LiveWindow() || !platform::IsValidHandle(h) || size < 0)
        return ::DVF_ErRegister(-1, paramErr);
    return DVFResizeHandle(h, size);
}

void PlService::DVF_DisplayOffscreen(GWorldPtr source, Rect* destination, RgnHandle clip, Rect* sourceRect, GWorldPtr mask)
{
    // The source may be any open port, not just a world the plugin made. A null mask or clip means
    // none was given, while one that is given but not recognised cancels the whole drawing.
    if (!LiveWindow() || !CurrentPort() || !destination || !KnownWorld(source) || (mask && !KnownWorld(mask))
        || !KnownRegion(clip))
        return;
    ::DVF_DisplayOffscreen(source, destination, clip, sourceRect, mask);
}

void PlService::DVF_DisplayPixmap(PixMapHandle source, Rect* destination, RgnHandle clip, Rect* unused, PixMapHandle mask)
{
    // The fourth argument is never read: null goes on in its place, so a plugin cannot choose a
    // source rectangle here.
    if (!LiveWindow() || !CurrentPort() || !destination || !KnownPixMap(source) || (mask && !KnownPixMap(mask))
        || !KnownRegion(clip))
        return;
    ::DVF_DisplayPixmap(source, destination, clip, nullptr, mask);
}

int16_t PlService::DVF_CreatePixMap(PixMapHandle* out, Rect* bounds, CTabHandle colours, int16_t depth)
{
    // Cleared before any check, so a refused call leaves null and not an old handle in the
    // plugin's variable.
    if (out)
        *out = nullptr;
    if (!LiveWindow() || !out || !bounds || !KnownTable(colours) || !KnownDepth(depth, false))
        return paramErr;
    OSErr const err = ::DVF_CreatePixMap(out, bounds, colours, depth);
    // Only a successful, non-null map is listed. Being on the list is what lets the plugin draw
    // with it, compress it and dispose of it later.
    if (err == noErr && *out)
        Made().pixmaps.push_back(*out);
    return err;
}

void PlService::DVF_DisposePixMap(PixMapHandle pm)
{
    if (!LiveWindow() || !Has(Made().pixmaps, pm))
        return;
    // Taken off the list before it is freed, so no entry ever points to a freed map and a second
    // dispose of the same handle is refused by the check above.
    std::erase(Made().pixmaps, pm);
    ::DVF_DisposePixMap(pm);
}

uint32_t PlService::DVF_CreateGWorld(Rect* bounds, int16_t depth, GWorldPtr* world, GDHandle* device)
{
    // Both outputs are cleared before the checks, each on its own, because device may be null
    // while world may not.
    if (world)
        *world = nullptr;
    if (device)
        *device = nullptr;
    if (!LiveWindow() || !bounds || !world || !KnownDepth(depth, false))
        return ::DVF_ErRegister(-1, paramErr);
    GDHandle dev = nullptr;
    // Masks and other shallow worlds get the grey table, so 8 bits are opacity.
    uint32_t const result = DVF_CreateOffScreen(bounds, depth, depth <= 8 ? gGryClrTbl : nullptr, world, &dev);
    // The listing depends on the world and not on the result: if a world comes back at all, the
    // plugin must be able to dispose of it.
    if (*world)
        Made().worlds.push_back(*world);
    if (device)
        *device = dev;
    return result;
}

void PlService::DVF_DisposeGWorld(GWorldPtr world, GDHandle)
{
    if (!LiveWindow() || !Has(Made().worlds, world))
        return;
    // The entry goes first, as in DVF_DisposePixMap, so a repeated dispose stops at the check. The
    // pointer itself is still good here, and its device is fetched before the dispose function
    // runs.
    std::erase(Made().worlds, world);
    // The device a plugin passes is not trusted: the world's own goes with it.
    DVF_DisposeOffScreen(world, GetGWorldDevice(world));
}

void PlService::DVF_GetGWorld(CGrafPtr* port, GDHandle* device)
{
    if (!LiveWindow())
        return;
    // Read into locals first, so a plugin may pass null for either output it does not want. A
    // refused call writes neither.
    CGrafPtr p = nullptr;
    GDHandle d = nullptr;
    ::GetGWorld(&p, &d);
    if (port)
        *port = p;
    if (device)
        *device = d;
}

void PlService::DVF_SetGWorld(CGrafPtr port, GDHandle device)
{
    // Any open port will do, so a plugin can return to the port it found with DVF_GetGWorld. A
    // closed port would leave later drawing calls without a valid destination.
    if (!LiveWindow() || !platform::IsLivePort(port) || !KnownDevice(device))
        return;
    ::SetGWorld(port, device);
}

void PlService::DVF_DrawString(char const* text)
{
    if (!LiveWindow() || !text)
        return;
    Str255 p;
    ToLine(text, p);
    GrafPtr port = nullptr;
    GetPort(&port);
    // The text mode belongs to the port and is shared with other drawing there, so it is noted
    // before being set to srcOr and put back after the text. With no port to ask, srcOr itself is
    // put back.
    int16_t const mode = port ? port->txMode : int16_t(srcOr);
    TextMode(srcOr);
    DrawString(p);
    TextMode(mode);
}

void PlService::DVF_MoveTo(int16_t h, int16_t v)
{
    if (LiveWindow())
        MoveTo(h, v);
}

void PlService::DVF_LineTo(int16_t h, int16_t v)
{
    if (LiveWindow())
        LineTo(h, v);
}

void PlService::DVF_RGBForeColor(int16_t r, int16_t g, int16_t b)
{
    if (!LiveWindow())
        return;
    RGBColor c = Rgb8(r, g, b);
    ::RGBForeColor(&c);
}

void PlService::DVF_RGBBackColor(int16_t r, int16_t g, int16_t b)
{
    if (!LiveWindow())
        return;
    RGBColor c = Rgb8(r, g, b);
    ::RGBBackColor(&c);
}

void PlService::DVF_FrameRect(Rect const* r)
{
    if (LiveWindow() && r)
        ::FrameRect(r);
}

void PlService::DVF_FillRect(Rect const* r)
{
    if (LiveWindow() && r)
        ::PaintRect(r);
}

void PlService::DVF_FrameOval(Rect const* r)
{
    if (LiveWindow() && r)
        ::FrameOval(r);
}

void PlService::DVF_FillOval(Rect const* r)
{
    if (LiveWindow() && r)
        ::PaintOval(r);
}

uint8_t PlService::DVF_isKeyDown(int16_t keyCode)
{
    return LiveWindow() && IsKeyDown(keyCode) ? 1 : 0;
}

int16_t PlService::DVF_StringWidth(char const* text)
{
    if (!LiveWindow() || !text)
        return 0;
    Str255 p;
    ToLine(text, p);
    // Measures the same cut text that DVF_DrawString draws, so for texts over 255 bytes both agree
    // on the first 255.
    return StringWidth(p);
}

void PlService::DVF_GetFNum(char const* name, int16_t* fontNum)
{
    if (!LiveWindow() || !name || !fontNum)
        return;
    Str255 p;
    ToLine(name, p);
    GetFNum(p, fontNum);
}

void PlService::DVF_TextFont(int16_t font)
{
    if (LiveWindow())
        TextFont(font);
}

void PlService::DVF_TextSize(int16_t size)
{
    if (LiveWindow())
        TextSize(size);
}

void PlService::DVF_GetFontInfo(FontInfo* info)
{
    if (LiveWindow() && info)
        GetFontInfo(info);
}

void PlService::DVF_PenSize(int16_t width, int16_t height)
{
    if (LiveWindow())
        PenSize(width, height);
}

uint8_t PlService::DVF_StillDown()
{
    return LiveWindow() && StillDown() ? 1 : 0;
}

BitMap const* PlService::DVF_GetPortBitMapForCopyBits(CGrafPtr port)
{
    if (!LiveWindow() || !platform::IsLivePort(port))
        return nullptr;
    return ::GetPortBitMapForCopyBits(port);
}

void PlService::DVF_CopyBits(BitMap const* source, BitMap const* destination, Rect const* sourceRect, Rect const* destRect, int16_t mode, RgnHandle mask)
{
    // Both bit maps must be recognised by address, so a plugin should pass the pointer from
    // DVF_GetPortBitMapForCopyBits or the dereferenced pixel map handle, not a copy of the record.
    // A null mask region is allowed.
    if (!LiveWindow() || !sourceRect || !destRect || !KnownBitMap(source) || !KnownBitMap(destination)
        || !KnownRegion(mask))
        return;
    ::CopyBits(source, destination, sourceRect, destRect, mode, mask);
}

void PlService::DVF_CopyDeepMask(BitMap const* source, BitMap const* mask, BitMap const* destination, Rect const* sourceRect, Rect const* maskRect, Rect const* destRect, int16_t mode, RgnHandle clip)
{
    if (!LiveWindow() || !sourceRect || !maskRect || !destRect || !KnownBitMap(source) || !KnownBitMap(mask)
        || !KnownBitMap(destination) || !KnownRegion(clip))
        return;
    ::CopyDeepMask(source, mask, destination, sourceRect, maskRect, destRect, mode, clip);
}

Ptr PlService::DVF_NewPtrClear(int32_t size)
{
    if (!LiveWindow() || size < 0)
        return nullptr;
    return NewPtrClear(size);
}

void PlService::DVF_DisposePtr(Ptr p)
{
    if (LiveWindow() && p)
        DisposePtr(p);
}

int32_t PlService::DVF_MemError()
{
    return LiveWindow() ? int32_t(MemError()) : int32_t(paramErr);
}

PixMapHandle PlService::DVF_GetGWorldPixMap(GWorldPtr world)
{
    if (!LiveWindow() || !platform::IsLivePort(world))
        return nullptr;
    return ::GetGWorldPixMap(world);
}

int16_t PlService::DVF_GetPixRowBytes(PixMapHandle pm)
{
    if (!LiveWindow() || !KnownPixMap(pm))
        return paramErr;
    // The top two bits of rowBytes are flags in a pixel map record, not part of the width. A
    // stored 0x8190 gives 0x0190, which is 400 bytes a row.
    return int16_t((*pm)->rowBytes & 0x3FFF);
}

int32_t PlService::DVF_DeCompressImage(char const* coded, uint32_t length, PixMapHandle destination, uint16_t depth)
{
    // A null source is acceptable only together with length 0, and that case then ends without
    // touching the pixels.
    if (!LiveWindow() || (!coded && length) || !KnownPixMap(destination) || !KnownCodecDepth(depth))
        return paramErr;
    if (!length)
        return noErr; // Nothing to decode: the pixels stay as they are.
    return IuDeCompressImage(reinterpret_cast<uint8_t const*>(coded), length, destination, depth);
}

int32_t PlService::DVF_CompressImage(PixMapHandle source, uint32_t pixelCount, Handle* out, uint16_t depth)
{
    if (out)
        *out = nullptr;
    if (!LiveWindow() || !KnownPixMap(source) || !KnownCodecDepth(depth))
        return paramErr;
    // A pixel count reads from the base address on: it may not reach past the map's own pixels.
    PixMap const& map = **source;
    uint64_t const bytesPerPixel = (depth ? depth : map.pixelSize) / 8;
    // For a 32-bit map with 400-byte rows and 50 lines this is 20000 bytes. 5000 pixels of 4 bytes
    // just fit; 5001 need 20004 and are refused. The max() turns an upside-down rectangle into 0
    // lines instead of a huge unsigned number.
    uint64_t const held = uint64_t(map.rowBytes & 0x3FFF) * uint64_t(std::max(0, map.bounds.bottom - map.bounds.top));
    // The product is formed in 64 bits because in 32 it could wrap: 1073741824 pixels of 4 bytes
    // would come out as 0 and pass. A count of 0 skips the comparison and goes to the codec as it
    // is.
    if (pixelCount && uint64_t(pixelCount) * bytesPerPixel > held)
        return paramErr;
    return IuCompressImage(source, pixelCount, out, depth);
}

int32_t PlService::DVF_GetPtrSize(Ptr p)
{
    return LiveWindow() && p ? GetPtrSize(p) : int32_t(paramErr);
}

void PlService::DVF_RectRgn(RgnHandle rgn, Rect const* r)
{
    // The separate null test matters here: KnownRegion accepts null as "none given", but this call
    // needs a region to write into.
    if (LiveWindow() && rgn && r && KnownRegion(rgn))
        ::RectRgn(rgn, r);
}

Rect* PlService::DVF_GetPortBounds(CGrafPtr port, Rect* bounds)
{
    if (!LiveWindow() || !bounds || !platform::IsLivePort(port))
        return nullptr;
    return ::GetPortBounds(port, bounds);
}

void PlService::DVF_SetWRefCon(WindowRef window, BrmRefCon refcon)
{
    // Only the plugin's own windows: the program's windows keep their records there.
    if (LiveWindow() && Has(Made().windows, window))
        SetWRefCon(window, SRefCon(refcon));
}

BrmRefCon PlService::DVF_GetWRefCon(WindowRef window)
{
    if (!LiveWindow() || !Has(Made().windows, window))
        return 0;
    return BrmRefCon(GetWRefCon(window));
}

void PlService::DVF_DragWindow(WindowRef window, Point start, Rect const* limit)
{
    if (LiveWindow() && Has(Made().windows, window) && limit)
        DragWindow(window, start, limit);
}

int32_t PlService::DVF_GetWindowBounds(WindowRef window, uint16_t region, Rect* bounds)
{
    // The window is kept, not just tested, because the service's own chat window is allowed as an
    // argument beside the windows plugins made.
    WindowRef const w = LiveWindow();
    // The plugin's own windows, and the chat window it serves.
    if (!w || !bounds || (window != w && !Has(Made().windows, window)))
        return paramErr;
    return GetWindowBounds(window, region, bounds);
}

uint8_t PlService::DVF_TrackGoAway(WindowRef window, Point start)
{
    if (!LiveWindow() || !Has(Made().windows, window))
        return 0;
    return TrackGoAway(window, start) ? 1 : 0;
}

int32_t PlService::DVF_NewButton(WindowRef window, Rect const* bounds, char const* title, ControlRef* out)
{
    if (out)
        *out = nullptr;
    if (!LiveWindow() || !Has(Made().windows, window) || !bounds || !out)
        return paramErr;
    // Zeroed so that a null title gives a length byte of 0, an empty title, without a second code
    // path.
    Str255 p {};
    if (title)
        ToLine(title, p);
    // Created visible, with value 0 in the range 0 to 1. *out is set only once the control exists,
    // so every failure leaves the null stored at the start.
    ControlRef control = NewControl(window, bounds, p, true, 0, 0, 1, pushButProc, 0);
    if (!control)
        return memFullErr;
    *out = control;
    return noErr;
}

WindowRef PlService::DVF_NewWindow(Rect bounds, uint16_t windowClass, uint32_t attributes, WinFuncRec* handlers)
{
    // Without gWinTracking a window could not be registered with its handlers, so none is created.
    // bounds is a copy, so the plugin's rectangle is not changed by the creation call.
    if (!LiveWindow() || !gWinTracking || !PlainSize(bounds))
        return nullptr;
    // A plugin's window lives in the document or the floating layer; the other classes are the
    // program's own (alerts, modal dialogs, overlays).
    if (windowClass != kDocumentWindowClass && windowClass != kFloatingWindowClass
        && windowClass != kUtilityWindowClass && windowClass != kPlainWindowClass)
        return nullptr;
    // Works on a copy so the plugin's record is left alone. With no handlers given, the zeroed
    // record stands in.
    WinFuncRec funcs {};
    if (handlers)
        funcs = *handlers;
    uint8_t const floating = windowClass == kFloatingWindowClass || windowClass == kUtilityWindowClass;
    // The kind always follows from the window class, replacing whatever the plugin put there, so
    // the tracked layer cannot disagree with the class the window was created with.
    funcs.kind = floating ? kWinKindFloating : kWinKindDocument;
    WindowRef window = nullptr;
    if (CreateNewWindow(windowClass, attributes, &bounds, &window) != noErr || !window)
        return nullptr;
    // If tracking refuses the window, it is disposed of at once. It is neither listed nor shown
    // yet, so nothing else has to be undone.
    if (gWinTracking->NewWindow(window, &funcs) != noErr) {
        DisposeWindow(window);
        return nullptr;
    }
    // Listed before it is shown, so a service call made from a handler while the window appears
    // already finds it among the plugin's windows.
    Made().windows.push_back(window);
    ShowWindow(window);
    return window;
}

void PlService::DVF_CloseWindow(WindowRef window)
{
    // Only a window a plugin made: the program's windows close through their own code.
    if (!LiveWindow() || !Has(Made().windows, window))
        return;
    // Taken off the list first, so a nested DVF_CloseWindow for the same window is refused and it
    // cannot be disposed of twice. Tracking is then told while the window still exists, and the
    // disposal comes last.
    std::erase(Made().windows, window);
    if (gWinTracking)
        gWinTracking->CloseWindow(window);
    DisposeWindow(window);
}

// Closes every window still listed, without going through LiveWindow, so it works even when no
// chat window is left. It does not check the thread although it changes the same unlocked list, so
// it belongs on the plugin thread.
void PlCloseMadeWindows()
{
    // Their handlers are plugin code, which is not called again once plugins end.
    std::vector<WindowRef> const windows = std::move(Made().windows);
    // A moved-from vector has unspecified contents, so it is emptied explicitly. The loop then
    // runs over its own list, which stays unchanged even if a close leads back into
    // DVF_CloseWindow; that call finds nothing listed and returns.
    Made().windows.clear();
    for (WindowRef window : windows) {
        if (gWinTracking)
            gWinTracking->CloseWindow(window);
        DisposeWindow(window);
    }
}

int32_t PlService::DVBR_Say(char const* text)
{
    // This call needs the chat record itself and not the window, so it goes one step further than
    // its neighbours and tests the record.
    CwInfoHdl record = chat::RecordOf(LiveWindow());
    if (!record || !text)
        return paramErr;
    Str255 p;
    ToLine(text, p);
    return cwSendChat(record, p);
}

int32_t PlService::DVBR_Whisper(int16_t count, uint32_t const* userIDs, char const* text)
{
    WindowRef w = LiveWindow();
    if (!w || !text)
        return paramErr;
    // A count below 1 names nobody: nothing is sent.
    if (count < 1 || !userIDs)
        return 0;
    Str255 p;
    ToLine(text, p);
    // The cast cannot change the count, since values below 1 have already returned. The plugin
    // must supply that many ids, as the array's length cannot be checked.
    return CwExSendWhisper(w, uint16_t(count), userIDs, p);
}

void PlService::DVBR_LogStr(char const* text)
{
    if (WindowRef w = LiveWindow(); w && text)
        CwLogMessage(w, Bounded(text).c_str());
}

void PlService::DVBR_LogErrStr(char const* text)
{
    if (WindowRef w = LiveWindow(); w && text)
        CwLogErrMessage(w, Bounded(text).c_str());
}

void PlService::DVBR_LocalMsg(char const* text)
{
    WindowRef w = LiveWindow();
    if (!w || !text)
        return;
    Str255 p;
    ToLine(text, p);
    (void)CwExtUserTalk(w, 0, p, 0, nullptr, nullptr); // Ignored: a line not shown is not the plugin's to handle.
}

void PlService::DVBR_StatusMsg(char const* text, uint8_t alsoLog)
{
    WindowRef w = LiveWindow();
    if (!w || !text)
        return;
    Str255 p;
    ToLine(text, p);
    CwSetStatus(w, p, alsoLog);
}

uint8_t PlService::DVBR_IsRegistered()
{
    if (!LiveWindow())
        return 0;
    dvCommunity* c = MaGetCommunity();
    return c && c->IsLoggedIn() ? 1 : 0;
}

uint8_t PlService::DVBR_GetRegHash(uint32_t* hash)
{
    if (!LiveWindow())
        return 0;
    dvCommunity* c = MaGetCommunity();
    bool in = c && c->IsLoggedIn();
    // The hash is written whether logged in or not, 0 standing for "not logged in", so the plugin
    // never reads an old value after an accepted call. hash may be null when only the answer is
    // wanted.
    if (hash)
        *hash = in ? c->GetIdHash() : 0;
    return in ? 1 : 0;
}

uint32_t PlService::DVBR_MyID()
{
    WindowRef w = LiveWindow();
    return w ? CwGetMyID(w) : 0;
}

char* PlService::DVBR_GetUserName(uint32_t userID, char* name)
{
    CwUserRec* u = FindUser(LiveWindow(), userID);
    if (!u || !name)
        return name;
    // The stored name starts with its length byte; this turns it into C text. The length can be up
    // to 255, so the plugin's buffer should hold 256 bytes with the terminator. For an unknown
    // user the buffer is returned unchanged, so its contents do not tell whether a name was found.
    std::memcpy(name, u->name + 1, u->name[0]);
    name[u->name[0]] = 0;
    return name;
}

int32_t PlService::DVBR_GetRoomUserCount()
{
    WindowRef w = LiveWindow();
    return w ? int32_t(CwGetRmNumUsers(w)) : int32_t(paramErr);
}

int32_t PlService::DVBR_GetUserPos(uint32_t userID, int16_t* h, int16_t* v)
{
    CwUserRec* u = FindUser(LiveWindow(), userID);
    if (!u)
        return paramErr;
    if (h)
        *h = u->position.h;
    if (v)
        *v = u->position.v;
    return 0;
}

uint32_t PlService::DVBR_GetIdxRoomUser(uint16_t index)
{
    CwInfoHdl record = chat::RecordOf(LiveWindow());
    if (!record)
        return 0;
    // Counts from 0 along the user list, so index 2 is the third user. Past the end the answer is
    // 0, which is also the refusal value. The position follows the list as it is now, so an index
    // kept from earlier may name somebody else.
    uint16_t i = 0;
    for (CwUserRec* u = (*record)->usersHead; u; u = u->next, ++i) {
        if (i == index)
            return u->id;
    }
    return 0;
}

int32_t PlService::DVBR_HitSpot(int16_t spotID)
{
    WindowRef w = LiveWindow();
    return w ? CwSpotHit(w, spotID, Point { -1, -1 }, false) : int32_t(paramErr);
}

int32_t PlService::DVBR_SetSpotState(int16_t spotID, int16_t state, uint8_t unused)
{
    WindowRef w = LiveWindow();
    return w ? CwExtSetSpotState(w, spotID, state, true) : int32_t(paramErr);
}

int16_t PlService::DVBR_GetSpotState(int16_t spotID)
{
    WindowRef w = LiveWindow();
    return w ? CwGetSpotState(w, spotID) : int16_t(paramErr);
}

int32_t PlService::DVBR_GetSpotTitle(int16_t spotID, char* title)
{
    WindowRef w = LiveWindow();
    if (!w || !title)
        return paramErr;
    // The title is built in a local buffer, so an error leaves the plugin's text unchanged. On
    // success at most 256 bytes are written, terminator included, and the plugin's buffer must
    // have that room.
    char buffer[256] = {};
    if (OSErr err = CwGetSpotTitle(w, spotID, buffer); err != noErr)
        return err;
    std::snprintf(title, 256, "%s", buffer);
    return 0;
}

int32_t PlService::DVBR_GetSpotCount()
{
    WindowRef w = LiveWindow();
    return w ? CwGetSpotCount(w) : int32_t(paramErr);
}

int16_t PlService::DVBR_GetIdxSpot(uint16_t index)
{
    WindowRef w = LiveWindow();
    return w ? CwGetIdxSpot(w, int16_t(index)) : int16_t(paramErr);
}

int32_t PlService::DVBR_GetSpotDest(int16_t spotID, uint16_t* room)
{
    WindowRef w = LiveWindow();
    if (!w || !room)
        return paramErr;
    // Read into a signed local first, so *room is written only on success. The conversion gives
    // ids above 32767 their unsigned value, -25536 becoming 40000.
    int16_t dest = 0;
    if (OSErr err = CwGetSpotDestRoom(w, spotID, &dest); err != noErr)
        return err;
    *room = uint16_t(dest);
    return 0;
}

uint8_t PlService::DVBR_InSpot(int16_t spotID)
{
    WindowRef w = LiveWindow();
    return w && CwUserInSpot(w, spotID) ? 1 : 0;
}

uint8_t PlService::DVBR_IsLocked(int16_t spotID)
{
    WindowRef w = LiveWindow();
    return w && CwSpotLocked(w, spotID) ? 1 : 0;
}

int32_t PlService::DVBR_LockSpot(int16_t spotID, uint8_t lock)
{
    WindowRef w = LiveWindow();
    return w ? CwLockSpot(w, spotID, lock) : int32_t(paramErr);
}

int32_t PlService::DVBR_SetProp(uint16_t count, uint32_t const (*ids)[5])
{
    WindowRef w = LiveWindow();
    // The count is limited before any id is read. A null array is allowed only with count 0, which
    // passes an empty list on.
    if (!w || count > kPlMaxSetProps || (count && !ids))
        return paramErr;
    std::vector<PmPropID> list(count);
    // Each entry is five words, so 2 props read 10 words. Converting into a separate list also
    // means the call below works on PmPropID records and not on the plugin's memory.
    for (uint16_t i = 0; i < count; ++i)
        list[i] = ToPropID(ids[i]);
    return CwPrp_Set(w, count, list.data());
}

uint8_t PlService::DVBR_HaveProp(uint32_t const* propID)
{
    if (!LiveWindow() || !propID)
        return 0;
    return PmHavePrp(ToPropID(propID)) ? 1 : 0;
}

int32_t PlService::DVBR_GetTopPropID(uint32_t* propID)
{
    WindowRef w = LiveWindow();
    if (!w || !propID)
        return paramErr;
    // Zeroed first, so the plugin gets five zero words, and still noErr, if the call leaves the id
    // alone.
    PmPropID top {};
    CwPrp_TopProp(w, &top);
    FromPropID(top, propID);
    return noErr;
}

int32_t PlService::DVBR_PutProp(uint32_t const* propID, int16_t h, int16_t v)
{
    WindowRef w = LiveWindow();
    if (!w || !propID)
        return paramErr;
    return CwPrp_SendLooseProp(w, ToPropID(propID), h, v);
}

int32_t PlService::DVBR_ClearProps()
{
    WindowRef w = LiveWindow();
    if (!w)
        return paramErr;
    CwPrp_Naked(w);
    return noErr;
}

int32_t PlService::DVBR_DropProp(int16_t h, int16_t v)
{
    WindowRef w = LiveWindow();
    if (!w)
        return paramErr;
    // The top prop is read before the doff, because taking a prop off changes what is worn and
    // afterwards another prop could be on top. The saved id is what is then sent to the room at
    // (h, v).
    PmPropID top {};
    CwPrp_TopProp(w, &top);
    CwPrp_DoffProp(w);
    return CwPrp_SendLooseProp(w, top, h, v);
}

int32_t PlService::DVBR_DonProp(uint32_t const* propID)
{
    WindowRef w = LiveWindow();
    if (!w || !propID)
        return paramErr;
    return CwPrp_DonProp(w, ToPropID(propID));
}

int32_t PlService::DVBR_DoffProp()
{
    WindowRef w = LiveWindow();
    if (!w)
        return paramErr;
    CwPrp_DoffProp(w);
    return noErr;
}

int32_t PlService::DVBR_FaceColor(int16_t r, int16_t g, int16_t b)
{
    WindowRef w = LiveWindow();
    return w ? CwChangeFaceColor(w, Rgb8(r, g, b)) : int32_t(paramErr);
}

int32_t PlService::DVBR_Face(uint16_t face)
{
    WindowRef w = LiveWindow();
    // Faces above 15 are brought down to 15 instead of being refused: 200 selects face 15.
    return w ? CwChangeFace(w, face > 15 ? 15 : face) : int32_t(paramErr);
}

int32_t PlService::DVBR_NumProps()
{
    WindowRef w = LiveWindow();
    return w ? int32_t(CwPrp_NumProps(w)) : int32_t(paramErr);
}

int32_t PlService::DVBR_RemoveProp(uint32_t const* propID)
{
    WindowRef w = LiveWindow();
    if (!w || !propID)
        return paramErr;
    return CwPrp_RemoveProp(w, ToPropID(propID));
}

int32_t PlService::DVBR_GotoRoom(int16_t roomID)
{
    WindowRef w = LiveWindow();
    // Room ids are unsigned inside the program, while the plugin passes a signed number. An id
    // such as 40000 arrives as -25536, and the cast restores it.
    return w ? CwRequestRoom(w, uint16_t(roomID)) : int32_t(paramErr);
}

int32_t PlService::DVBR_OpenConnection(char const* url)
{
    WindowRef w = LiveWindow();
    // A URL is never cut: a longer text would connect somewhere the plugin did not name.
    if (!w || !url || strnlen(url, 256) > 255)
        return paramErr;
    // Looking at up to 256 bytes tells a text of exactly 255, which is accepted, from a longer
    // one, which is refused.
    return CwOpenConnection(w, std::string(url).c_str());
}

int32_t PlService::DVBR_SetPos(int16_t h, int16_t v)
{
    WindowRef w = LiveWindow();
    // Point holds the vertical coordinate first, so the arguments change places: h 100, v 50
    // becomes { 50, 100 }.
    return w ? CwExtSendMoveRequest(w, Point { v, h }) : int32_t(paramErr);
}

void PlService::DVBR_GetMouseRmPos(int16_t* h, int16_t* v)
{
    WindowRef w = LiveWindow();
    if (!w)
        return;
    // Either output may be null. A refused call writes neither, and there is no return value to
    // show it, so a plugin should set its variables beforehand.
    Point p {};
    CwGetMouseRmPos(w, &p);
    if (h)
        *h = p.h;
    if (v)
        *v = p.v;
}

int32_t PlService::DVBR_PlaySound(char const* name)
{
    WindowRef w = LiveWindow();
    return w ? PlPlaySound(w, name) : int32_t(paramErr);
}

int32_t PlService::DVBR_FetchSound(char const* name, BrmSoundProc callback, BrmRefCon refcon)
{
    WindowRef w = LiveWindow();
    return w ? PlFetchSound(w, name, callback, refcon) : int32_t(paramErr);
}

int32_t PlService::DVBR_RoomMsg(char const* text)
{
    WindowRef w = LiveWindow();
    if (!w || !text)
        return paramErr;
    Str255 p;
    ToLine(text, p);
    return CwSendRmMsg(w, p);
}

char* PlService::DVBR_GetRoomName(char* name, int16_t* roomID)
{
    WindowRef w = LiveWindow();
    if (!w)
        return name;
    // The two outputs are independent: a plugin may ask for the id alone, the name alone or both.
    // A name buffer needs 256 bytes, as for DVBR_GetSpotTitle.
    if (roomID)
        *roomID = CwCurrRoom(w);
    if (name) {
        char buffer[256] = {};
        CwCurrRoomName(w, buffer);
        std::snprintf(name, 256, "%s", buffer);
    }
    return name;
}

char* PlService::DVBR_GetSiteName(char* name)
{
    WindowRef w = LiveWindow();
    if (!w || !name)
        return name;
    char buffer[256] = {};
    CwCurrSiteName(w, buffer);
    std::snprintf(name, 256, "%s", buffer);
    return name;
}

int32_t PlService::DVBR_SendData(char const* type, uint8_t flag, uint16_t count, uint32_t const* userIDs, uint32_t length,
    void const* data, uint8_t compress)
{
    WindowRef w = LiveWindow();
    return w ? PlSendData(w, type, flag, count, userIDs, length, data, compress) : int32_t(paramErr);
}

void PlService::DVBR_DirtyRect(Rect const* r)
{
    if (WindowRef w = LiveWindow(); w && r)
        CwDirtyRect(w, r);
}

int32_t PlService::DVBR_GetSpotRect(int16_t spotID, Rect* r)
{
    WindowRef w = LiveWindow();
    if (!w || !r)
        return paramErr;
    return CwGetSpotBoundRect(w, spotID, r);
}

int32_t PlService::DVBR_FetchData(char const* name, BrmDataProc callback, BrmRefCon refcon, uint8_t reload)
{
    WindowRef w = LiveWindow();
    return w ? PlFetchData(w, name, callback, refcon, reload) : int32_t(paramErr);
}

int32_t PlService::DVBR_PlaySoundData(void const* wave, uint8_t flush, uint8_t loop)
{
    return LiveWindow() ? PlPlaySoundData(wave, flush, loop) : int32_t(paramErr);
}

void PlService::DVBR_StopSounds()
{
    if (LiveWindow())
        PlStopSounds();
}

int32_t PlService::DVBR_SendPost(char const* name, uint16_t length, void const* data, BrmPostProc callback, BrmRefCon refcon)
{
    WindowRef w = LiveWindow();
    return w ? PlSendPost(w, name, length, data, callback, refcon) : int32_t(paramErr);
}

int32_t PlService::DVBR_RenderImage(Handle file, Rect* bounds, PixMapHandle* image, PixMapHandle* mask)
{
    // A refused call still clears the outputs that were given, so the plugin does not go on to
    // draw with or dispose of an old handle.
    if (!LiveWindow()) {
        if (image)
            *image = nullptr;
        if (mask)
            *mask = nullptr;
        return paramErr;
    }
    int32_t const err = PlRenderImage(file, bounds, image, mask);
    // The plugin frees what it was given through DVF_DisposePixMap, which frees only what it knows.
    if (err == noErr) {
        if (*image)
            Made().pixmaps.push_back(*image);
        if (*mask)
            Made().pixmaps.push_back(*mask);
    }
    return err;
}

int32_t PlService::DVBR_GetMyRank()
{
    WindowRef w = LiveWindow();
    return w ? int32_t(CwGetMyRank(w)) : int32_t(paramErr);
}

char* PlService::DVBR_GetMyGroup(char* group)
{
    WindowRef w = LiveWindow();
    if (!w || !group)
        return group;
    char buffer[256] = {};
    CwGetMyGroup(w, buffer);
    std::snprintf(group, 256, "%s", buffer);
    return group;
}

int32_t PlService::DVBR_RebuildAvatar(uint32_t userID)
{
    WindowRef w = LiveWindow();
    return w ? CwPrp_RebuildAvatar(w, userID) : int32_t(paramErr);
}

int32_t PlService::DVBR_DirtyUserRgn(uint32_t userID)
{
    WindowRef w = LiveWindow();
    if (!w)
        return paramErr;
    // Gives no result, so the 0 below says only that the request was passed on, not that such a
    // user is in the room.
    CwDirtyUserRegion(w, userID);
    return 0;
}

int32_t PlService::DVBR_PrepP2P()
{
    WindowRef w = LiveWindow();
    return w ? PlPrepP2P(w) : int32_t(paramErr);
}

int32_t PlService::DVBR_OpenPeerChannel(uint32_t userID, char const* peerType)
{
    WindowRef w = LiveWindow();
    return w ? PlOpenPeerChannel(w, userID, peerType) : int32_t(paramErr);
}

int32_t PlService::DVBR_SendPeerData(uint32_t channel, uint32_t length, void const* data, uint8_t mode)
{
    WindowRef w = LiveWindow();
    return w ? PlSendPeerData(w, channel, length, data, mode) : int32_t(paramErr);
}

int32_t PlService::DVBR_RequestStatSpace(uint32_t pluginIndex, uint16_t width, uint16_t height, Rect* out)
{
    WindowRef w = LiveWindow();
    if (!w)
        return paramErr;
    // The rectangle is first obtained for the asked size, then recorded under the plugin's index,
    // and only then copied out. out may be null, since the recording happens either way.
    Rect r {};
    (void)CwGetStatSpace(w, int16_t(width), int16_t(height), &r); // Ignored: the rectangle it gives is the answer.
    (void)PlSetStatRect(w, pluginIndex, &r); // Ignored: always 0.
    if (out)
        *out = r;
    // Success is 1 here, not noErr as in most neighbours; a refusal is still the negative
    // paramErr.
    return 1;
}

}
