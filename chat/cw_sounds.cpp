// The sounds table, 'SdLs' and the chat window's side of its sounds window.

#include "chat/cw_sounds.h"

#include "chat/cw_room.h"
#include "chat/sd_window.h"
#include "net/ca_cache.h"
#include "net/ca_entry.h"
#include "platform/memory/memory.h"
#include "shell/ma_soundlist.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Copies a C string into a table field, cut to fit and always terminated.
void sdCopyName(char (&out)[33], char const* text, size_t length)
{
    size_t keep = std::min(length, sizeof out - 1);
    std::memcpy(out, text, keep);
    out[keep] = 0;
}

// Asks for each world sound at once, in full: a prefetch, nobody waits for it.
void sdPrefetch(CwInfoHdl record)
{
    for (uint32_t i = 0; i < (*record)->soundCount; ++i) {
        CwSndRec const& s = (*record)->sounds[i];
        if (!s.fileName[0])
            continue;
        std::string url = chat::ResolveWorldFile((*record)->mediaBaseURL, s.fileName);
        if (url.empty())
            continue;
        CaMarkDirty(url.c_str());
        (void)CaOpen(kDlSound, url.c_str(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, false,
            false); // Ignored: a prefetch; playing the sound asks again.
    }
}

}

void chat::FreeSoundTable(CwInfoHdl record)
{
    if ((*record)->sounds)
        DisposePtr(reinterpret_cast<Ptr>((*record)->sounds));
    (*record)->sounds = nullptr;
    (*record)->soundCount = 0;
}

namespace {

// The open sounds window shows the table as it is now.
void sdRefreshWindow(CwInfoHdl record)
{
    if (WindowRef sounds = (*record)->soundsWindow)
        SdSetSounds(sounds, (*record)->soundCount, (*record)->sounds);
}

OSErr sdReplace(CwInfoHdl record, CwSndRec const* world, uint32_t count)
{
    chat::FreeSoundTable(record);
    uint64_t total = count;
    for (MaSndFileRec* s = gSounds; s; s = s->next)
        ++total;
    if (total == 0)
        return noErr;
    if (total * sizeof(CwSndRec) > uint64_t(INT32_MAX))
        return memFullErr;
    auto* table = reinterpret_cast<CwSndRec*>(NewPtrClear(Size(total * sizeof(CwSndRec))));
    if (!table)
        return memFullErr;
    if (count)
        std::memcpy(table, world, count * sizeof(CwSndRec));
    uint32_t i = count;
    for (MaSndFileRec* s = gSounds; s; s = s->next, ++i) {
        // An own sound has no file name: it is played from its file, never fetched.
        sdCopyName(table[i].name, s->name, strnlen(s->name, sizeof s->name));
        table[i].spec = s->spec;
    }
    (*record)->sounds = table;
    (*record)->soundCount = uint32_t(total);
    return noErr;
}

}

OSErr chat::ReplaceSoundTable(CwInfoHdl record, CwSndRec const* world, uint32_t count)
{
    OSErr err = sdReplace(record, world, count);
    sdRefreshWindow(record);
    return err;
}

OSErr chat::HandleSdLs(CwInfoHdl record, PayloadReader& payload)
{
    WindowRef window = (*record)->window;
    uint32_t count = payload.U32();
    uint32_t size = payload.U32();
    // Entries shorter than the two names, or more of them than the payload holds, would be read
    // past their ends: the list is refused and the table stays as it was.
    if (size < kSdEntrySize || uint64_t(count) * size > payload.Remaining()) {
        CwLogError(window, kSdListText, paramErr);
        return noErr;
    }
    std::vector<CwSndRec> world;
    try {
        world.resize(count);
    } catch (std::bad_alloc const&) {
        CwLogError(window, kSdListText, memFullErr);
        return noErr;
    }
    for (CwSndRec& s : world) {
        payload.CStringField(s.name, sizeof s.name, kSdNameField);
        payload.CStringField(s.fileName, sizeof s.fileName, kSdNameField);
        payload.Skip(size - 2 * kSdNameField);
    }
    if (OSErr err = ReplaceSoundTable(record, world.data(), count); err != noErr) {
        CwLogError(window, kSdListText, err);
        return noErr;
    }
    sdPrefetch(record);
    return noErr;
}

std::span<chat::HandlerRec const> chat::SoundHandlers()
{
    static constexpr HandlerRec kTable[] = { { PrCode("SdLs"), HandleSdLs } };
    return kTable;
}

void chat::OpenSoundsWindow(CwInfoHdl record)
{
    if (WindowRef open = (*record)->soundsWindow) {
        SelectWindow(open);
        return;
    }
    (*record)->soundsWindow = SdOpen((*record)->window, (*record)->soundCount, (*record)->sounds);
}

void chat::CloseSoundsWindow(CwInfoHdl record)
{
    if (WindowRef open = (*record)->soundsWindow)
        SdClose(open); // Clears soundsWindow through CwKillSoundList.
    (*record)->soundsWindow = nullptr;
}

void CwKillSoundList(WindowRef window)
{
    if (CwInfoHdl record = chat::RecordOf(window))
        (*record)->soundsWindow = nullptr;
}
