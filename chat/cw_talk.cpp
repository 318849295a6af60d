// Talk: incoming lines to the log, balloons and speech; outgoing talk, whispers, moves and the
// own user's attributes; the entry line's sending and history; clicks on users.

#include "chat/cw_talk.h"
#include "chat/cw_scripts.h"

#include "chat/cw_props.h"
#include "chat/cw_plugins.h"
#include "chat/cw_balloons.h"
#include "chat/cw_render.h"
#include "chat/cw_room.h"
#include "chat/cw_users.h"

#include "platform/be_reader.h"
#include "platform/files/files.h"
#include "platform/pstring.h"
#include "platform/memory/memory.h"
#include "platform/region/region.h"
#include "shell/ma_prefs.h"
#include "shell/ma_sound.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

chat::SpeakHook g_speakHook = nullptr;
chat::SpeakingHook g_speakingHook = nullptr;

bool cwSpeechOn()
{
    return maPrefs && maPrefs->settings.speechOn;
}

void cwSpeak(SpeechChannel channel, uint8_t const* text, int32_t length)
{
    if (g_speakHook && g_speakHook(channel, text, length))
        return;
    (void)SpeakText(channel, text, length); // Ignored: a line not spoken is still shown and logged.
}

// Step 3 of incoming talk: "@h,v word..." fixes the balloon at (h, v), kept inside the room.
void cwFixedPosition(CwInfoHdl record, cwChatRec* b)
{
    uint8_t* t = b->text;
    if (t[0] < 2 || t[1] != '@')
        return;
    uint8_t* space = static_cast<uint8_t*>(std::memchr(t + 1, ' ', t[0]));
    if (!space)
        return;
    size_t wordLength = size_t(space - (t + 2)); // Without the "@".
    if (wordLength > 32)
        return;
    char word[33];
    std::memcpy(word, t + 2, wordLength);
    word[wordLength] = 0;
    char* comma = std::strchr(word, ',');
    if (!comma)
        return;
    long h = std::strtol(word, nullptr, 10);
    long v = std::strtol(comma + 1, nullptr, 10);
    b->fixedPos = 1;
    b->anchorH = int16_t(std::clamp<long>(h, 0, std::max<int>((*record)->roomWidth - 1, 0)));
    b->anchorV = int16_t(std::clamp<long>(v, 0, std::max<int>((*record)->roomHeight - 1, 0)));
    size_t cut = size_t(space - t); // Through the space.
    size_t rest = t[0] - cut;
    std::memmove(t + 1, space + 1, rest);
    t[0] = uint8_t(rest);
}

// Removes the first character of a length-prefixed text.
void cwDropFirst(uint8_t* t)
{
    if (!t[0])
        return;
    std::memmove(t + 1, t + 2, t[0] - 1);
    --t[0];
}

uint8_t cwStyleOf(uint8_t first)
{
    switch (first) {
    case '!':
        return kCwShout;
    case ':':
        return kCwThought;
    case '^':
        return kCwSign;
    default:
        return kCwTalk;
    }
}

// The text of 'Talk' and 'xTlk' at offset 4: a length byte, cut where the payload ends.
void cwReadTalkText(chat::PayloadReader& in, uint8_t out[256])
{
    uint8_t n = in.Remaining() ? in.U8() : 0;
    bool cut = n > in.Remaining();
    n = uint8_t(std::min<uint32_t>(n, in.Remaining()));
    in.Bytes(out + 1, n);
    // Cut at the payload's end, the frame's zero padding is no part of the text.
    while (cut && n > 0 && out[n] == 0)
        --n;
    out[0] = n;
}

OSErr cwHandleTalk(CwInfoHdl record, chat::PayloadReader& in)
{
    uint32_t speaker = in.U32();
    uint8_t text[256];
    cwReadTalkText(in, text);
    return cwUserTalk(record, speaker, text, 0, nullptr, nullptr);
}

OSErr cwHandleXTlk(CwInfoHdl record, chat::PayloadReader& in)
{
    uint32_t speaker = in.U32();
    uint8_t text[256];
    cwReadTalkText(in, text);
    return cwUserTalk(record, speaker, text, 1, nullptr, nullptr);
}

OSErr cwHandleCrTk(CwInfoHdl record, chat::PayloadReader& in)
{
    uint32_t speaker = in.U32();
    RGBColor colour = chat::WireColour(in.U32());
    char sender[34];
    in.CStringField(sender, sizeof sender, 33);
    uint8_t text[256];
    cwReadTalkText(in, text);
    return cwUserTalk(record, speaker, text, 1, sender, &colour);
}

}

void chat::SetSpeakHook(SpeakHook hook)
{
    g_speakHook = hook;
}

void chat::SetSpeakingHook(SpeakingHook hook)
{
    g_speakingHook = hook;
}

bool chat::ChannelSpeaking(SpeechChannel channel)
{
    if (!channel)
        return false;
    if (g_speakingHook) {
        int answer = g_speakingHook(channel);
        if (answer >= 0)
            return answer != 0;
    }
    SpeechStatusInfo status {};
    return GetSpeechInfo(channel, soStatus, &status) == noErr && status.outputBusy;
}

OSErr cwUserTalk(CwInfoHdl record, uint32_t speaker, uint8_t const* text, uint8_t whisper, char const* senderName,
    RGBColor const* colour)
{
    // The scripts see the line first and may rewrite it; then the plugins, in the window it
    // belongs to, so one that answers answers into this world.
    Str255 scripted;
    {
        char line[256];
        std::memcpy(line, text + 1, text[0]);
        line[text[0]] = 0;
        // Whatever a script or plugin answers, the caller sees one code for a swallowed line: its
        // number must not pass for one of the dispatcher's own. A line a script emptied is gone.
        if (cwCyborgInChat(record, speaker, line) != 0 || line[0] == 0)
            return userCanceledErr;
        if (CwPiInChat((*record)->window, speaker, line) != 0)
            return userCanceledErr;
        scripted[0] = uint8_t(strnlen(line, 255));
        std::memcpy(scripted + 1, line, scripted[0]);
        text = scripted;
    }
    cwChatRec* b = CwNewBalloon();
    if (!b)
        return memFullErr;
    if (senderName)
        std::snprintf(b->senderName, sizeof b->senderName, "%s", senderName);
    if (colour)
        b->colour = *colour;
    std::memcpy(b->text, text, size_t(text[0]) + 1);
    cwFixedPosition(record, b);
    char line[600];
    if (speaker == 0) {
        // A line from the world itself is logged as a system line in grey.
        std::snprintf(line, sizeof line, "%.*s", int(text[0]), reinterpret_cast<char const*>(text + 1));
        chat::LogLine(record, chat::LogClass::System, line);
        b->colour = { 0xA0A0, 0xA0A0, 0xA0A0 };
        b->style = b->text[0] ? cwStyleOf(b->text[1]) : uint8_t(kCwTalk);
        if (b->style != kCwTalk)
            cwDropFirst(b->text);
        CwAppendBalloon(record, nullptr, b);
        return noErr;
    }
    // A speaker outside the room keeps the sender name given, else is shown by id.
    CwUserRec* user = chat::FindUser(record, speaker);
    char name[40];
    if (user)
        std::snprintf(name, sizeof name, "%.*s", int(user->name[0]), reinterpret_cast<char const*>(user->name + 1));
    else if (b->senderName[0])
        std::snprintf(name, sizeof name, "%s", b->senderName);
    else
        std::snprintf(name, sizeof name, "#%u", unsigned(speaker));
    // The line is logged, as a whisper or as talk.
    std::snprintf(line, sizeof line, "%s: %.*s", name, int(text[0]), reinterpret_cast<char const*>(text + 1));
    chat::LogLine(record, whisper ? chat::LogClass::Whisper : chat::LogClass::Text, line);
    // A line starting with ")" plays the sound it names.
    uint8_t first = b->text[0] ? b->text[1] : 0;
    if (first == ')') {
        char sound[34];
        int n = std::min<int>(b->text[0] - 1, 33);
        std::memcpy(sound, b->text + 2, size_t(n));
        sound[n] = 0;
        std::free(b);
        (void)CwPlaySound((*record)->window, sound); // Ignored: an unknown sound plays nothing.
        return noErr;
    }
    b->style = cwStyleOf(first);
    if (b->style != kCwTalk)
        cwDropFirst(b->text);
    // The balloon takes the speaker's colour unless the line gave one.
    b->whisper = whisper;
    if (user && !colour)
        b->colour = user->faceColor;
    CwAppendBalloon(record, user, b);
    // Talk and shouts are spoken in the active window, in the speaker's voice or the shared one.
    if ((*record)->window == gCwActiveWin && cwSpeechOn() && (b->style == kCwTalk || b->style == kCwShout)) {
        SpeechChannel channel = user ? user->speech : nullptr;
        bool shared = false;
        if (!channel && (channel = chat::AppSpeechChannel()) != nullptr)
            shared = true;
        if (channel) {
            b->speaking = 1;
            b->sharedChannel = shared ? 1 : 0;
            cwSpeak(channel, b->text + 1, b->text[0]);
        }
    }
    return noErr;
}

OSErr CwExtUserTalk(WindowRef window, uint32_t speaker, uint8_t const* text, uint8_t whisper, char const* senderName,
    RGBColor const* colour)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record || !text)
        return paramErr;
    return cwUserTalk(record, speaker, text, whisper, senderName, colour);
}

OSErr CwPlaySound(WindowRef window, char const* name)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record || !name)
        return paramErr;
    CwSndRec const* found = nullptr;
    for (uint32_t i = 0; i < (*record)->soundCount; ++i)
        if (std::strcmp((*record)->sounds[i].name, name) == 0)
            found = &(*record)->sounds[i];
    if (!found)
        return fnfErr;
    if (found->fileName[0]) {
        // A world sound comes through the cache from the media base; one still downloading is
        // not waited for.
        std::string url = chat::ResolveWorldFile((*record)->mediaBaseURL, found->fileName);
        if (url.empty())
            return paramErr;
        OSErr err = chat::PlayCachedSound(url.c_str(), true);
        if (err == noErr)
            return noErr;
        if (err == paramErr || err == fnfErr || err == eofErr)
            return err;
        CwLogErrMessage(window, "Exception trying to play sound");
        return -1;
    }
    std::string path;
    if (OSErr err = platform::SpecToPath(found->spec, &path); err != noErr)
        return err;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fnfErr;
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (OSErr err = PlayWave(data.data(), uint32_t(data.size()), true, false); err != noErr) {
        CwLogErrMessage(window, "Exception trying to play sound");
        return -1;
    }
    return noErr;
}

// ---- Whispers ----------------------------------------------------------------------------------

void CwSetWhisper(WindowRef window, uint32_t id, bool add)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return;
    if (!add)
        cwClearWhisper(record);
    if (id == 0)
        return;
    bool present = false;
    for (uint16_t i = 0; i < (*record)->whisperCount; ++i)
        present = present || (*record)->whisperTargets[i] == id;
    if (!present && (*record)->whisperCount < kCwMaxWhisperTargets) {
        uint16_t n = (*record)->whisperCount;
        if (n % 5 == 0) {
            auto* grown = static_cast<uint32_t*>(std::realloc((*record)->whisperTargets, (n + 5) * sizeof(uint32_t)));
            if (!grown)
                return;
            (*record)->whisperTargets = grown;
        }
        (*record)->whisperTargets[n] = id;
        (*record)->whisperCount = uint16_t(n + 1);
    }
    if (CwUserRec* user = chat::FindUser(record, id)) {
        user->marks |= kCwUserWhisperTarget;
        CwDirtyRegion(window, user->region);
    }
    if (!(*record)->whisperMode) {
        // Every other avatar turns half transparent.
        (*record)->whisperMode = 1;
        chat::DirtyWholeView(record);
    }
    Str255 text;
    platform::ToPascal(kCwStopWhisperText, text, sizeof text);
    CwSetStatus(window, text, false);
}

void cwClearWhisper(CwInfoHdl record)
{
    chat::DirtyWholeView(record);
    std::free((*record)->whisperTargets);
    (*record)->whisperTargets = nullptr;
    (*record)->whisperCount = 0;
    for (CwUserRec* u = (*record)->usersHead; u; u = u->next)
        u->marks &= ~kCwUserWhisperTarget;
    (*record)->whisperMode = 0;
    if ((*record)->window)
        CwSetStatus((*record)->window, nullptr, false);
}

// ---- Sending -----------------------------------------------------------------------------------

OSErr CwSendChat(WindowRef window, uint8_t const* text, bool allowWhisper)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record || !text)
        return paramErr;
    if ((*record)->whisperMode && allowWhisper)
        return cwSendWhisper(record, text);
    return cwSendChat(record, text);
}

namespace {

// The scripts, then the plugins, see the user's outgoing line and may rewrite or drop it: false
// when it is not to be sent, else out holds the line to send.
bool cwPluginsPassOut(CwInfoHdl record, uint8_t const* text, Str255 out)
{
    char line[256];
    std::memcpy(line, text + 1, text[0]);
    line[text[0]] = 0;
    if (cwCyborgOutChat(record, line) != 0 || line[0] == 0)
        return false;
    if (CwPiOutChat((*record)->window, line) != 0)
        return false;
    size_t const n = strnlen(line, 255);
    out[0] = uint8_t(n);
    std::memcpy(out + 1, line, n);
    return n != 0;
}

}

OSErr cwSendChat(CwInfoHdl record, uint8_t const* text)
{
    if (!text[0])
        return noErr;
    Str255 line;
    if (!cwPluginsPassOut(record, text, line))
        return noErr;
    return cwSend(record, PrCode("Talk"), line, uint32_t(line[0]) + 1, 1);
}

OSErr cwSendWhisper(CwInfoHdl record, uint8_t const* text)
{
    if (!text[0] || !(*record)->whisperCount)
        return noErr;
    Str255 line;
    if (!cwPluginsPassOut(record, text, line))
        return noErr;
    return CwExSendWhisper((*record)->window, (*record)->whisperCount, (*record)->whisperTargets, line);
}

OSErr CwExSendWhisper(WindowRef window, uint16_t count, uint32_t const* ids, uint8_t const* text)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record || !text || (count && !ids))
        return paramErr;
    if (count == 0)
        return noErr;
    std::vector<uint8_t> payload;
    platform::AppendBE16(payload, count);
    platform::AppendBE16(payload, 0);
    for (uint16_t i = 0; i < count; ++i)
        platform::AppendBE32(payload, ids[i]);
    payload.insert(payload.end(), text, text + text[0] + 1);
    platform::AppendBE32(payload, 0);
    return cwSend(record, PrCode("xTlk"), payload.data(), uint32_t(payload.size()), 1);
}

OSErr cwSendMoveRequest(CwInfoHdl record, Point position)
{
    std::vector<uint8_t> payload;
    platform::AppendBE16(payload, uint16_t(position.h));
    platform::AppendBE16(payload, uint16_t(position.v));
    return cwSend(record, PrCode("UsMv"), payload.data(), uint32_t(payload.size()), 1);
}

OSErr CwExtSendMoveRequest(WindowRef window, Point position)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return paramErr;
    cwMoveUser(record, (*record)->ownID, position);
    return cwSendMoveRequest(record, position);
}

OSErr cwSend3DMoveRequest(CwInfoHdl record, CwUserRec* own)
{
    if (!own)
        return paramErr;
    uint8_t move[48] = {};
    auto put = [&](int offset, float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        for (int i = 0; i < 4; ++i)
            move[offset + i] = uint8_t(v >> (8 * i));
    };
    for (int i = 0; i < 3; ++i) {
        put(4 * i, own->pos3D[i]);
        put(24 + 4 * i, own->angles3D[i]);
        own->sentPos3D[i] = own->pos3D[i];
        own->sentAngles3D[i] = own->angles3D[i];
    }
    return cwSend(record, PrCode("Mv3D"), move, sizeof move, 1);
}

OSErr CwChangeFace(WindowRef window, uint16_t face)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return paramErr;
    if (maPrefs)
        maPrefs->settings.faceNbr = face;
    uint8_t payload[2] = { uint8_t(face >> 8), uint8_t(face) };
    return cwSend(record, PrCode("FNum"), payload, 2, 1);
}

OSErr CwChangeFaceColor(WindowRef window, RGBColor colour)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return paramErr;
    uint32_t rgb = uint32_t(colour.red >> 8) << 16 | uint32_t(colour.green >> 8) << 8 | uint32_t(colour.blue >> 8);
    if (maPrefs)
        maPrefs->settings.faceColor = rgb;
    std::vector<uint8_t> payload;
    platform::AppendBE32(payload, rgb);
    return cwSend(record, PrCode("FRGB"), payload.data(), 4, 1);
}

OSErr CwChangeVoice(WindowRef window, uint16_t voice)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return paramErr;
    uint8_t payload[2] = { uint8_t(voice >> 8), uint8_t(voice) };
    return cwSend(record, PrCode("Voic"), payload, 2, 1);
}

OSErr CwToggleBadge(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return paramErr;
    return cwSend(record, PrCode("Badg"), nullptr, 0, 1);
}

// ---- The entry line and clicks --------------------------------------------------------------------

bool chat::SendEntryLine(CwInfoHdl record, uint8_t const* text, size_t length)
{
    // An empty entry (Escape leaves no text at all) sends nothing and copies nothing.
    if (!text || length == 0)
        return false;
    uint8_t line[256];
    line[0] = uint8_t(std::min<size_t>(length, 255));
    std::memcpy(line + 1, text, line[0]);
    if ((*record)->whisperMode)
        (void)cwSendWhisper(record, line); // Ignored: a lost line shows as no echo.
    else
        (void)cwSendChat(record, line); // Ignored: as above.
    int16_t n = (*record)->chatHistoryCount;
    if (n < kCwHistorySize) {
        std::memcpy((*record)->chatHistory[n], line, size_t(line[0]) + 1);
        (*record)->chatHistoryCount = int16_t(n + 1);
        (*record)->chatHistoryPos = int16_t(n + 1);
    } else {
        std::memmove((*record)->chatHistory[0], (*record)->chatHistory[1], sizeof((*record)->chatHistory[0]) * (kCwHistorySize - 1));
        std::memcpy((*record)->chatHistory[kCwHistorySize - 1], line, size_t(line[0]) + 1);
    }
    return true;
}

bool chat::BrowseHistory(CwInfoHdl record, bool up, uint8_t out[256])
{
    int16_t& pos = (*record)->chatHistoryPos;
    int16_t count = (*record)->chatHistoryCount;
    if (up) {
        if (pos <= 0)
            return false;
        --pos;
        std::memcpy(out, (*record)->chatHistory[pos], size_t((*record)->chatHistory[pos][0]) + 1);
        return true;
    }
    if (pos >= count)
        return false;
    std::memcpy(out, (*record)->chatHistory[pos], size_t((*record)->chatHistory[pos][0]) + 1);
    ++pos;
    return true;
}

void chat::WalkOwnAvatar(CwInfoHdl record, int16_t dh, int16_t dv)
{
    CwUserRec* own = FindUser(record, (*record)->ownID);
    if (!own || !(*record)->ownID)
        return;
    Point p = { int16_t(own->position.v + dv), int16_t(own->position.h + dh) };
    (void)CwExtSendMoveRequest((*record)->window, p); // Ignored: a lost move is a missed step.
}

std::span<chat::HandlerRec const> chat::TalkHandlers()
{
    static constexpr HandlerRec kTable[] = {
        { PrCode("Talk"), cwHandleTalk },
        { PrCode("xTlk"), cwHandleXTlk },
        { PrCode("CrTk"), cwHandleCrTk },
    };
    return kTable;
}
