// The status sample's picture and chime, fetched from the world through the service object. The
// program calls a fetch's procedure only while the window that asked is open, so a procedure
// may use its window's record.

#include "plugins/samples/status/media.h"

#include <cstring>
#include <map>
#include <new>

namespace {

constexpr char kPicture[] = "badge.png";
constexpr char kChime[] = "chime.wav";

struct MediaRec {
    BrmApi* api;
    bool asked;
    PixMapHandle image;
    PixMapHandle mask;
    Rect frame;
};

std::map<BrmApi*, MediaRec*>& Windows()
{
    static std::map<BrmApi*, MediaRec*> windows;
    return windows;
}

MediaRec* Find(BrmApi* api)
{
    auto it = Windows().find(api);
    return it == Windows().end() ? nullptr : it->second;
}

void DropPicture(MediaRec* m)
{
    if (m->image)
        m->api->DVF_DisposePixMap(m->image);
    if (m->mask)
        m->api->DVF_DisposePixMap(m->mask);
    m->image = m->mask = nullptr;
}

uint32_t PictureArrived(void* data, int32_t size, BrmRefCon refcon)
{
    auto* m = reinterpret_cast<MediaRec*>(refcon);
    if (!data)
        return 0; // Not served: the sample shows its text alone.
    Handle file = m->api->DVF_NewHandleClear(size);
    if (file) {
        std::memcpy(*file, data, size_t(size));
        DropPicture(m);
        (void)m->api->DVBR_RenderImage(file, &m->frame, &m->image, &m->mask); // Ignored: no picture is drawn then.
        m->api->DVF_DisposeHandle(file);
    }
    m->api->DVF_DisposePtr(static_cast<Ptr>(data));
    return 0;
}

uint32_t ChimeArrived(BrmRefCon refcon)
{
    auto* m = reinterpret_cast<MediaRec*>(refcon);
    (void)m->api->DVBR_PlaySound(kChime); // Ignored: a world without the chime stays quiet.
    return 0;
}

}

void MediaStart(BrmApi* api)
{
    auto* m = new (std::nothrow) MediaRec { api, false, nullptr, nullptr, {} };
    if (m)
        Windows()[api] = m;
}

void MediaForget(BrmApi* api)
{
    MediaRec* m = Find(api);
    if (!m)
        return;
    DropPicture(m);
    Windows().erase(api);
    delete m;
}

void MediaRoomChanged(BrmApi* api)
{
    MediaRec* m = Find(api);
    if (!m)
        return;
    if (!m->asked)
        m->asked = api->DVBR_FetchData(kPicture, PictureArrived, reinterpret_cast<BrmRefCon>(m), 0) == 0;
    // Once the chime is in the cache its procedure runs at once and it plays; the first time it
    // plays when it has arrived.
    (void)api->DVBR_FetchSound(kChime, ChimeArrived, reinterpret_cast<BrmRefCon>(m)); // Ignored: no chime then.
}

void MediaDraw(BrmApi* api, Rect const* r)
{
    MediaRec* m = Find(api);
    if (!m || !m->image)
        return;
    int16_t const w = int16_t(m->frame.right - m->frame.left);
    int16_t const h = int16_t(m->frame.bottom - m->frame.top);
    int16_t const top = int16_t(r->top + (r->bottom - r->top - h) / 2);
    Rect place { top, int16_t(r->right - 2 - w), int16_t(top + h), int16_t(r->right - 2) };
    api->DVF_DisplayPixmap(m->image, &place, nullptr, nullptr, m->mask);
}
