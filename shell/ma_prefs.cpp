// The preferences store: loading, saving and repairing the preferences file, and the content
// settings in Internet Config.

#include "shell/ma_prefs.h"
#include "platform/files/files.h"
#include "platform/qd/qd.h"
#include "platform/resource/resource.h"
#include "shell/dvf_files.h"
#include "shell/dvf_framework.h"
#include "shell/install_id.h"

#include <sha2.h>

#include <algorithm>
#include <cerrno>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

PrefsCls* maPrefs = nullptr;

namespace shell {

unsigned char const kPfContentKey[24] = { 23, '7', '2', '6', '6', '5', '8', 'F', 'F', 0xE2, 0x80, 0xA2,
    'E', 'n', 'c', 'o', 'd', 'i', 'n', 'g', 'D', 'a', 't', 'a' };

void PfDamagedContentKey(int n, Str255 out)
{
    char suffix[16];
    int len = snprintf(suffix, sizeof suffix, " damaged %d", n);
    memcpy(out, kPfContentKey, sizeof kPfContentKey);
    memcpy(out + 1 + kPfContentKey[0], suffix, size_t(len));
    out[0] = uint8_t(kPfContentKey[0] + len);
}

}

namespace {

constexpr OSType kPfCreator = FourCC("DvBr");
constexpr OSType kPfFileType = FourCC("PREF");
constexpr char kPfFallbackFileName[] = "The Brelm Prefs";
// Damaged files set aside as "<name> damaged 1" up to this number; past it, no more are kept.
constexpr int kPfAsideNames = 99;
constexpr size_t kPfIDOffset = offsetof(PfGenSettingRec, installID);
constexpr size_t kPfChecksumEnd = offsetof(PfGenSettingRec, idChecksum) + 4;

// Every number of the record: its offset and size. A Point is two 2-byte numbers.
struct PfNumberField {
    uint16_t offset;
    uint8_t size;
};

#define PF_POINT(f) { uint16_t(offsetof(PfGenSettingRec, f)), 2 }, { uint16_t(offsetof(PfGenSettingRec, f) + 2), 2 }
#define PF_NUM(f) { uint16_t(offsetof(PfGenSettingRec, f)), uint8_t(sizeof(PfGenSettingRec::f)) }
constexpr PfNumberField kPfNumbers[] = {
    PF_POINT(chatWinPos), PF_POINT(logWinPos), PF_POINT(logWinSize), PF_POINT(openConnWinPos),
    PF_NUM(speechVoice), PF_NUM(ownVoice),
    PF_POINT(roomListPos), PF_POINT(roomListSize), PF_POINT(propListPos), PF_POINT(propListSize),
    PF_POINT(propImportPos), PF_POINT(propImportSize), PF_POINT(propEditorPos), PF_POINT(facePickerPos),
    PF_POINT(tellFriendPos), PF_NUM(idChecksum), PF_NUM(faceNbr), PF_NUM(faceColor),
    PF_POINT(soundsWinPos), PF_POINT(soundsWinSize), PF_NUM(soundVolume),
    PF_POINT(roomEditorPos), PF_POINT(serverConsolePos), PF_POINT(aboutBoxPos), PF_NUM(cacheSizeLimit),
    PF_POINT(userListPos), PF_POINT(userListSize), PF_POINT(scriptEditorPos), PF_POINT(scriptEditorSize),
    PF_POINT(prefsWinPos), PF_NUM(smallTextSize), PF_NUM(balloonTextSize), PF_NUM(roomFont),
    PF_NUM(logTextSize), PF_NUM(logFont),
};
#undef PF_POINT
#undef PF_NUM

// Swaps every number of a record between host and big-endian order (the same step both ways).
void pfSwapRecord(PfGenSettingRec* rec)
{
    if constexpr (std::endian::native == std::endian::big)
        return;
    auto* bytes = reinterpret_cast<uint8_t*>(rec);
    for (auto const& f : kPfNumbers)
        std::reverse(bytes + f.offset, bytes + f.offset + f.size);
}

Point pfPoint(int16_t v, int16_t h) { return Point { v, h }; }

void pfLog(char const* what, Str255 name, int err)
{
    fprintf(stderr, "Preferences: %s \"%.*s\" (%d)\n", what, int(name[0]), reinterpret_cast<char const*>(name + 1), err);
}

PfContentSettingRec pfFactoryContent()
{
    PfContentSettingRec c {};
    c.limitRating4 = c.limitRating2 = c.limitRating1 = c.limitRating3 = 1;
    return c;
}

template<size_t N>
void pfTerminate(char (&s)[N])
{
    s[N - 1] = '\0';
}

uint16_t pfClamp(uint16_t v, uint16_t lo, uint16_t hi) { return std::clamp(v, lo, hi); }

constexpr uint16_t kPfFullVolume = 256;
// Every window size the record keeps (v = height, h = width). A side below the log's least (100)
// is raised to it, one past any screen made is brought down.
constexpr Point PfGenSettingRec::*kPfWindowSizes[] = { &PfGenSettingRec::logWinSize, &PfGenSettingRec::roomListSize,
    &PfGenSettingRec::propListSize, &PfGenSettingRec::propImportSize, &PfGenSettingRec::soundsWinSize,
    &PfGenSettingRec::userListSize, &PfGenSettingRec::scriptEditorSize };
constexpr int16_t kPfMinWindowSide = 100;
constexpr int16_t kPfMaxWindowSide = 16384;

}

PrefsCls::PrefsCls()
{
    try {
        // Step 1: no error, no file, no cookie; the file's name.
        StringHandle name = GetString(kPfFileNameID);
        if (name && *name && (*name)[0] > 0 && (*name)[0] <= 63) {
            memcpy(m_fileName, *name, size_t((*name)[0]) + 1);
        } else {
            m_fileName[0] = uint8_t(strlen(kPfFallbackFileName));
            memcpy(m_fileName + 1, kPfFallbackFileName, m_fileName[0]);
        }
        // Ignored: without Internet Config the content settings keep their factory values.
        (void)ICStart(&m_ic, kPfCreator);
        (void)FactoryDefaults();
        bool saveNeeded = false;
        pfLoadFile(&saveNeeded);
        // A damaged or hand-edited identifier is replaced; the new one is saved at once.
        if (settings.idChecksum != IDChecksum()) {
            UuidRec id;
            (void)GenerateUUID(&id); // Ignored: always succeeds.
            memcpy(settings.installID, &id, sizeof id);
            settings.idChecksum = IDChecksum();
            // The stored password was masked with the old identifier: it is gone with it.
            memset(settings.loginPassword, 0, sizeof settings.loginPassword);
            settings.rememberLogin = 0;
            saveNeeded = true;
        }
        pfSanitize();
        // The content settings are read before anything is saved, so that a save made while
        // loading never puts factory values over the stored ones.
        pfLoadContent();
        if (saveNeeded && m_fileRef && !m_readOnly) {
            if (int32_t err = Save(); err != noErr)
                pfLog("could not write", m_fileName, err);
        }
    } catch (...) {
        m_lastError = -1;
    }
}

PrefsCls::~PrefsCls()
{
    (void)Save(); // Ignored: nobody is left to tell.
    if (m_fileRef)
        (void)FSClose(m_fileRef); // Ignored: as above.
    if (m_ic)
        (void)ICStop(m_ic);
}

void PrefsCls::pfNotice(std::string const& text)
{
    fprintf(stderr, "Preferences: %s\n", text.c_str());
    m_notices.push_back(text);
}

std::vector<std::string> PrefsCls::TakeNotices()
{
    return std::exchange(m_notices, {});
}

// Moves the damaged item at path aside, to "<name> damaged N" beside it (the first free N), never
// over anything: what it holds stays for the user to look at. The new path, or empty.
std::string PrefsCls::pfSetAside(std::string const& path)
{
    for (int n = 1; n <= kPfAsideNames; ++n) {
        std::string aside = path + " damaged " + std::to_string(n);
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the no-replace rename: looked at first, then renamed.
            struct stat sb;
            if (lstat(aside.c_str(), &sb) == 0)
                continue;
            return rename(path.c_str(), aside.c_str()) == 0 ? aside : std::string();
        }
        if (errno != EEXIST && errno != ENOTEMPTY)
            return {};
    }
    return {};
}

// Sets the damaged preferences item aside and makes a new file in its place, which the caller
// fills (saveNeeded). False, with the notice said, when it could not be set aside or made.
bool PrefsCls::pfReplaceDamaged(FSSpec const& spec, std::string const& path, std::string const& what, bool* saveNeeded)
{
    std::string const name(reinterpret_cast<char const*>(m_fileName + 1), m_fileName[0]);
    std::string aside = path.empty() ? std::string() : pfSetAside(path);
    if (aside.empty()) {
        pfNotice("\"" + name + "\" " + what + " and could not be set aside (" + strerror(errno)
            + "): factory settings are used for this run and not kept");
        return false;
    }
    std::string const asideName = aside.substr(aside.find_last_of('/') + 1);
    OSErr err = FSpCreate(&spec, kPfCreator, kPfFileType, 0);
    if (err == noErr)
        err = FSpOpenDF(&spec, fsRdWrPerm, &m_fileRef);
    if (err != noErr) {
        m_fileRef = 0;
        pfNotice("\"" + name + "\" " + what + ": set aside as \"" + asideName + "\"; a new file could not be made ("
            + std::to_string(err) + "), so the settings are not kept");
        return false;
    }
    pfNotice("\"" + name + "\" " + what + ": set aside as \"" + asideName + "\"; a new one is made");
    *saveNeeded = true;
    return true;
}

void PrefsCls::pfLoadFile(bool* saveNeeded)
{
    DVF_FldrRef folder;
    if (OSErr err = DVF_GetPrefsFolder(&folder); err != noErr) {
        pfLog("no preferences folder; factory settings are used and not kept for", m_fileName, err);
        return;
    }
    FSSpec spec;
    OSErr err = DVF_MakeFileSpec(&spec, folder.vRefNum, folder.dirID, m_fileName);
    std::string path;
    if ((err == noErr || err == fnfErr) && platform::SpecToPath(spec, &path) != noErr)
        path.clear();
    // A folder (or anything but a file) where the file belongs is no preferences file.
    if (struct stat sb; !path.empty() && stat(path.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode)) {
        (void)pfReplaceDamaged(spec, path, S_ISDIR(sb.st_mode) ? "is a folder" : "is not a file", saveNeeded);
        return;
    }
    if (err == noErr || err == fnfErr)
        err = FSpOpenDF(&spec, fsRdWrPerm, &m_fileRef);
    if (err == noErr) {
        pfReadRecord(spec, path, saveNeeded);
        return;
    }
    if (err == opWrErr) {
        // Another running copy holds the file: read the settings, never write them.
        if (err = FSpOpenDF(&spec, fsRdPerm, &m_fileRef); err != noErr) {
            m_lastError = err;
            return;
        }
        m_readOnly = true;
        bool ignored = false;
        pfReadRecord(spec, path, &ignored);
        return;
    }
    if (err == fnfErr) {
        err = FSpCreate(&spec, kPfCreator, kPfFileType, 0);
        if (err == noErr || err == dupFNErr)
            err = FSpOpenDF(&spec, fsRdWrPerm, &m_fileRef);
        if (err != noErr) {
            m_fileRef = 0;
            m_lastError = err;
            return;
        }
        *saveNeeded = true;
        return;
    }
    m_fileRef = 0;
    // A file that cannot be opened (its mode, say) is set aside as a damaged one is.
    if (err == permErr || err == ioErr) {
        (void)pfReplaceDamaged(spec, path, "cannot be read (" + std::to_string(err) + ")", saveNeeded);
        return;
    }
    pfLog("cannot open; factory settings are used and not kept for", m_fileName, err);
}

// Reads the file's head in one go and lays it over the factory record. A damaged file (shorter
// than its length word, or unreadable) is set aside, not written over: the bytes read are kept
// in the settings, which go into a new file.
void PrefsCls::pfReadRecord(FSSpec const& spec, std::string const& path, bool* saveNeeded)
{
    uint8_t head[4 + kPfRecordSize];
    long count = long(sizeof head);
    long size = 0;
    (void)GetEOF(m_fileRef, &size); // Ignored: a size that cannot be told reads as empty.
    OSErr err = FSRead(m_fileRef, &count, head);
    if (err != noErr && err != eofErr)
        count = 0; // Unreadable: nothing of it is believed.
    shell::PfReadRec read = shell::PfReadRecordBytes(head, size_t(std::max(count, 0L)), &settings);
    std::string what;
    if (err != noErr && err != eofErr)
        what = "cannot be read (" + std::to_string(err) + ")";
    else if (read.lengthWordDamaged)
        what = "has no whole length word (" + std::to_string(count) + " bytes)";
    else if (read.damaged)
        what = "is shorter than its length word says (" + std::to_string(read.got) + " bytes of the record)";
    // A record shorter than ours (an older program's, or a length word of 0) is brought up to full
    // size at once: otherwise the values it lacks, the install identifier among them when the
    // record ends before it, would be made afresh at every start.
    if (read.got < kPfRecordSize || read.damaged)
        *saveNeeded = true;
    if (what.empty())
        return;
    std::string const name(reinterpret_cast<char const*>(m_fileName + 1), m_fileName[0]);
    if (m_readOnly) {
        pfNotice("\"" + name + "\" " + what + ": the bytes read are kept, the rest take factory values");
        return;
    }
    // An empty file holds nothing worth keeping: it is simply written.
    if (size <= 0) {
        pfNotice("\"" + name + "\" " + what + ": factory values are taken, and the file is rewritten");
        return;
    }
    (void)FSClose(m_fileRef); // Ignored: it was only read.
    m_fileRef = 0;
    (void)pfReplaceDamaged(spec, path, what + "; the bytes read are kept, the rest take factory values", saveNeeded);
}

namespace {

// The factory places of the windows: where each opens until the user moves it.
void pfFactoryPlaces(PfGenSettingRec& s)
{
    s.chatWinPos = pfPoint(60, 60);
    s.logWinPos = pfPoint(40, 40);
    s.openConnWinPos = pfPoint(40, 40);
    s.roomListPos = pfPoint(60, 360);
    s.propListPos = pfPoint(40, 40);
    s.propImportPos = pfPoint(40, 40);
    s.propEditorPos = pfPoint(40, 40);
    s.facePickerPos = pfPoint(40, 40);
    s.tellFriendPos = pfPoint(40, 40);
    s.soundsWinPos = pfPoint(60, 360);
    s.roomEditorPos = pfPoint(40, 40);
    s.serverConsolePos = pfPoint(40, 40);
    s.userListPos = pfPoint(40, 40);
    s.scriptEditorPos = pfPoint(40, 40);
    s.prefsWinPos = pfPoint(40, 40);
}

}

namespace shell {

// The length word and the record over a big-endian image of the record given, so that whatever
// the file does not hold keeps the value it had.
PfReadRec PfReadRecordBytes(uint8_t const* file, size_t size, PfGenSettingRec* settings)
{
    PfReadRec out;
    if (size < 4) {
        out.damaged = out.lengthWordDamaged = true;
        return out;
    }
    uint32_t length = (uint32_t(file[0]) << 24) | (uint32_t(file[1]) << 16) | (uint32_t(file[2]) << 8) | file[3];
    size_t want = std::min<size_t>(length, kPfRecordSize);
    out.got = std::min(want, size - 4);
    out.damaged = out.got < want;

    PfGenSettingRec image = *settings;
    pfSwapRecord(&image);
    PfGenSettingRec const factoryImage = image;
    auto* bytes = reinterpret_cast<uint8_t*>(&image);
    memcpy(bytes, file + 4, out.got);
    // A number cut by the end of what was read is not half of anything: it keeps its value.
    auto const* factoryBytes = reinterpret_cast<uint8_t const*>(&factoryImage);
    for (auto const& f : kPfNumbers) {
        if (f.offset < out.got && out.got < size_t(f.offset) + f.size)
            memcpy(bytes + f.offset, factoryBytes + f.offset, f.size);
    }
    if (out.got > kPfIDOffset && out.got < kPfIDOffset + 16)
        memcpy(bytes + kPfIDOffset, factoryBytes + kPfIDOffset, 16);
    pfSwapRecord(&image);
    *settings = image;
    // The password is stored masked: read back in clear before anything terminates it.
    constexpr size_t kPasswordAt = offsetof(PfGenSettingRec, loginPassword);
    if (out.got > kPasswordAt)
        PfMaskLoginPassword(settings->loginPassword, std::min(out.got - kPasswordAt, sizeof settings->loginPassword),
            settings->installID);
    // A record that ends before the checksum has nothing to check its identifier against; the
    // identifier it holds is kept.
    if (out.got < kPfChecksumEnd)
        settings->idChecksum = PfIDChecksum(*settings);
    return out;
}

uint32_t PfIDChecksum(PfGenSettingRec const& settings)
{
    uint32_t sum = 0xA5A5A5A5;
    for (size_t i = 0; i < 16; i += 4) {
        uint32_t w;
        memcpy(&w, settings.installID + i, 4);
        sum ^= w;
    }
    return sum;
}

void PfMaskLoginPassword(char* password, size_t length, uint8_t const installID[16])
{
    static constexpr char kLabel[] = "brelm remembered community password";
    SHA2_CTX context;
    SHA512Init(&context);
    SHA512Update(&context, installID, 16);
    SHA512Update(&context, reinterpret_cast<uint8_t const*>(kLabel), sizeof kLabel - 1);
    uint8_t digest[SHA512_DIGEST_LENGTH];
    SHA512Final(digest, &context);
    // No password is stored as zeros, both ways: a file without one reads as it always did.
    size_t const n = std::min<size_t>(length, sizeof PfGenSettingRec::loginPassword);
    if (std::all_of(password, password + n, [](char c) { return c == 0; }))
        return;
    for (size_t i = 0; i < std::min<size_t>(length, sizeof PfGenSettingRec::loginPassword); ++i)
        password[i] = char(uint8_t(password[i]) ^ digest[i]);
}

void PfSanitize(PfGenSettingRec* s)
{
    pfTerminate(s->defaultURL);
    pfTerminate(s->userName);
    pfTerminate(s->loginName);
    pfTerminate(s->loginPassword);
    s->speechVoice = pfClamp(s->speechVoice, 1, kPfVoiceCount);
    s->ownVoice = pfClamp(s->ownVoice, 1, kPfVoiceCount);
    s->smallTextSize = pfClamp(s->smallTextSize, kPfMinTextSize, kPfMaxTextSize);
    s->balloonTextSize = pfClamp(s->balloonTextSize, kPfMinTextSize, kPfMaxTextSize);
    s->logTextSize = pfClamp(s->logTextSize, kPfMinTextSize, kPfMaxTextSize);
    // The sounds window's control counts the volume in 65536ths: past full it would overflow.
    s->soundVolume = pfClamp(s->soundVolume, 0, kPfFullVolume);
    for (Point PfGenSettingRec::*size : kPfWindowSizes) {
        Point& p = s->*size;
        p.v = std::clamp<int16_t>(p.v, kPfMinWindowSide, kPfMaxWindowSide);
        p.h = std::clamp<int16_t>(p.h, kPfMinWindowSide, kPfMaxWindowSide);
    }
}

void PfFitSizesToScreens(PfGenSettingRec* s)
{
    // The largest height and width any screen offers: a window is never made larger than that.
    int16_t height = 0, width = 0;
    for (GDHandle gd = GetDeviceList(); gd; gd = GetNextDevice(gd)) {
        Rect const r = (**gd).gdRect;
        height = std::max<int16_t>(height, int16_t(r.bottom - r.top));
        width = std::max<int16_t>(width, int16_t(r.right - r.left));
    }
    if (height < kPfMinWindowSide || width < kPfMinWindowSide)
        return; // No screen to fit.
    for (Point PfGenSettingRec::*size : kPfWindowSizes) {
        Point& p = s->*size;
        p.v = std::min(p.v, height);
        p.h = std::min(p.h, width);
    }
}

Point PfSavedPlace(Point PfGenSettingRec::*field)
{
    if (!maPrefs)
        return Point { 0, 0 };
    PfGenSettingRec factory {};
    pfFactoryPlaces(factory);
    Point saved = maPrefs->settings.*field;
    Point unmoved = factory.*field;
    if (saved.h == unmoved.h && saved.v == unmoved.v)
        return Point { 0, 0 };
    return saved;
}

bool PfDecodeContent(void const* value, long size, PfContentSettingRec* out)
{
    uint32_t words[11] = {};
    if (!value || size != long(sizeof words))
        return false;
    memcpy(words, value, sizeof words);
    if (DVF_Decrypt(words, sizeof words) != noErr)
        return false;
    memcpy(out, words, sizeof *out);
    pfTerminate(out->password);
    return true;
}

}

void PrefsCls::pfLoadContent()
{
    if (!m_ic || ICBegin(m_ic, icReadOnlyPerm) != noErr) {
        m_contentState = ContentState::Unreadable;
        return;
    }
    uint32_t words[11] = {};
    long size = sizeof words;
    ICAttr attr = 0;
    OSStatus err = ICGetPref(m_ic, shell::kPfContentKey, &attr, words, &size);
    bool damaged = false;
    if (err == icPrefNotFoundErr) {
        m_contentState = ContentState::Read;
    } else if (err == noErr && shell::PfDecodeContent(words, size, &contentSettings)) {
        m_contentState = ContentState::Read;
    } else if (err == noErr || err == icTruncatedErr) {
        damaged = true;
    } else {
        fprintf(stderr, "Preferences: the stored content settings cannot be read (%d); they are left as they are\n", int(err));
        m_contentState = ContentState::Unreadable;
    }
    (void)ICEnd(m_ic); // Ignored: nothing was changed.
    if (!damaged)
        return;
    // A value of the wrong size is no content settings: it is moved to a key of its own, so that
    // nothing is lost, and the factory values hold until the user changes them, which stores them.
    if (pfSetAsideContent()) {
        m_contentState = ContentState::Read;
    } else {
        fprintf(stderr, "Preferences: the stored content settings are damaged (%ld bytes) and could not be set aside; they are left as they are\n", size);
        m_contentState = ContentState::Unreadable;
    }
}

bool PrefsCls::pfSetAsideContent()
{
    if (ICBegin(m_ic, icReadWritePerm) != noErr)
        return false;
    long size = 0;
    bool done = ICGetPref(m_ic, shell::kPfContentKey, nullptr, nullptr, &size) == noErr && size >= 0;
    std::vector<uint8_t> value(size_t(std::max(size, 0L)));
    ICAttr attr = 0;
    done = done && ICGetPref(m_ic, shell::kPfContentKey, &attr, value.data(), &size) == noErr;
    // The first free "<key> damaged N"; the last one is reused when all are taken.
    Str255 aside {};
    for (int n = 1; done && n <= 9; ++n) {
        shell::PfDamagedContentKey(n, aside);
        long taken = 0;
        if (ICGetPref(m_ic, aside, nullptr, nullptr, &taken) == icPrefNotFoundErr)
            break;
    }
    done = done && ICSetPref(m_ic, aside, attr, value.data(), size) == noErr;
    done = done && ICDeletePref(m_ic, shell::kPfContentKey) == noErr;
    OSStatus ended = ICEnd(m_ic);
    if (done && ended == noErr)
        fprintf(stderr, "Preferences: the stored content settings are damaged (%ld bytes): set aside as \"%.*s\"; factory values are used until they are changed\n",
            size, int(aside[0]), reinterpret_cast<char const*>(aside + 1));
    return done && ended == noErr;
}

void PrefsCls::pfSanitize()
{
    shell::PfSanitize(&settings);
    shell::PfFitSizesToScreens(&settings);
}

int32_t PrefsCls::FactoryDefaults()
{
    auto& s = settings;
    pfFactoryPlaces(s);
    s.logWinSize = pfPoint(200, 300);
    s.reserved1[0] = 0;
    memset(s.defaultURL, 0, sizeof s.defaultURL);
    char const* world = pfGetCookie() ? m_cookieWorldURL : kPfFactoryWorld;
    memcpy(s.defaultURL, world, strnlen(world, sizeof s.defaultURL - 1)); // Zeroed above: it ends with a NUL.
    memset(s.userName, 0, sizeof s.userName);
    s.speechVoice = 1;
    s.speechOn = 0;
    s.ownVoice = 1;
    s.roomListSize = pfPoint(200, 300);
    s.propListSize = pfPoint(284, 244);
    s.propImportSize = pfPoint(324, 136);
    s.faceNbr = 6;
    s.faceColor = 0x7F7F00;
    s.soundsWinSize = pfPoint(200, 300);
    s.soundVolume = 256;
    s.autoConnect = 1;
    s.cacheSizeLimit = 10485760;
    s.userListSize = pfPoint(300, 200);
    s.scriptEditorSize = pfPoint(300, 200);
    s.soundsMuted = 0;
    s.showNameTags = 1;
    s.logWinFloats = 0;
    s.smallTextSize = 10;
    s.balloonTextSize = 10;
    s.roomFont = 1;
    s.logTextSize = 10;
    s.logFont = 1;
    memset(s.loginName, 0, sizeof s.loginName);
    memset(s.loginPassword, 0, sizeof s.loginPassword);
    s.rememberLogin = 0;
    UuidRec id;
    (void)GenerateUUID(&id); // Ignored: always succeeds.
    memcpy(s.installID, &id, sizeof id);
    s.idChecksum = IDChecksum();
    contentSettings = pfFactoryContent();
    return 0;
}

uint32_t PrefsCls::IDChecksum() const
{
    return shell::PfIDChecksum(settings);
}

void PrefsCls::nativeEndianGeneralPrefs()
{
    pfSwapRecord(&settings);
}

void PrefsCls::bigEndianGeneralPrefs(PfGenSettingRec* copy) const
{
    if (copy)
        pfSwapRecord(copy);
}

int32_t PrefsCls::Save()
{
    // A second running copy never writes the file, but its content-settings changes are stored
    // as the first copy's would be; the file's refusal is still what it returns.
    if (m_readOnly || !m_fileRef) {
        try {
            return pfSaveContent(m_readOnly ? wrPermErr : rfNumErr);
        } catch (...) {
            return -1;
        }
    }
    uint8_t image[4 + kPfRecordSize];
    image[0] = uint8_t(kPfRecordSize >> 24);
    image[1] = uint8_t(kPfRecordSize >> 16);
    image[2] = uint8_t(kPfRecordSize >> 8);
    image[3] = uint8_t(kPfRecordSize);
    PfGenSettingRec copy = settings;
    if (!copy.loginPassword[0])
        memset(copy.loginPassword, 0, sizeof copy.loginPassword);
    shell::PfMaskLoginPassword(copy.loginPassword, sizeof copy.loginPassword, copy.installID);
    bigEndianGeneralPrefs(&copy);
    memcpy(image + 4, &copy, sizeof copy);
    int32_t result = platform::ReplaceFileHead(m_fileRef, image, sizeof image);
    try {
        return pfSaveContent(result);
    } catch (...) {
        return -1;
    }
}

// A stored block that could not be read is never replaced by factory values; one the user has
// since changed is written.
bool PrefsCls::pfContentWritable() const
{
    if (m_contentState == ContentState::Read)
        return true;
    PfContentSettingRec const factory = pfFactoryContent();
    return memcmp(&contentSettings, &factory, sizeof factory) != 0;
}

int32_t PrefsCls::pfSaveContent(int32_t fileResult)
{
    if (!m_ic || !pfContentWritable())
        return fileResult;
    if (OSStatus err = ICBegin(m_ic, icReadWritePerm); err != noErr)
        return fileResult == noErr ? int32_t(err) : fileResult;
    uint32_t words[11] = {};
    long size = sizeof words;
    ICAttr attr = 0;
    OSStatus err = ICGetPref(m_ic, shell::kPfContentKey, &attr, words, &size);
    if (err == noErr || err == icTruncatedErr)
        (void)ICDeletePref(m_ic, shell::kPfContentKey); // Ignored: the set below replaces it anyway.
    memcpy(words, &contentSettings, sizeof contentSettings);
    OSStatus stored = DVF_Encrypt(words, sizeof words);
    if (stored == noErr)
        stored = ICSetPref(m_ic, shell::kPfContentKey, 0, words, sizeof words);
    OSStatus ended = ICEnd(m_ic);
    if (stored == noErr && ended == noErr)
        m_contentState = ContentState::Read;
    // A save that did not store the content settings is no success, whatever the file did.
    if (fileResult == noErr && stored != noErr)
        return int32_t(stored);
    if (fileResult == noErr && ended != noErr)
        return int32_t(ended);
    return fileResult;
}

void PrefsCls::setLoginName(char const* name)
{
    memset(settings.loginName, 0, sizeof settings.loginName);
    if (name)
        strncpy(settings.loginName, name, sizeof settings.loginName - 1);
}

std::string PrefsCls::getLoginName() const
{
    return std::string(settings.loginName, strnlen(settings.loginName, sizeof settings.loginName));
}

void PrefsCls::setLoginPassword(char const* password)
{
    memset(settings.loginPassword, 0, sizeof settings.loginPassword);
    if (password)
        strncpy(settings.loginPassword, password, sizeof settings.loginPassword - 1);
}

std::string PrefsCls::getLoginPassword() const
{
    return std::string(settings.loginPassword, strnlen(settings.loginPassword, sizeof settings.loginPassword));
}

void PrefsCls::setRememberLogin(bool remember)
{
    settings.rememberLogin = remember ? 1 : 0;
}

bool PrefsCls::getRememberLogin() const
{
    return settings.rememberLogin != 0;
}
