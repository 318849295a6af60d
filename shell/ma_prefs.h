#pragma once
// The preferences store: every persistent setting of the program in one fixed record, kept in the
// preferences file, and the content settings, kept scrambled in Internet Config. One instance,
// maPrefs, lives for the whole run. Modules read the fields of maPrefs->settings and
// maPrefs->contentSettings directly; a module that changes one writes it in place and calls Save().
//
// The preferences file ("The Brelm Prefs", 'STR ' 10550, in $XDG_CONFIG_HOME/brelm, mode 0600):
//   offset  size  content
//   0       4     u32 big-endian: length of the record that follows, written as 904
//   4       904   PfGenSettingRec, every number big-endian except the install identifier
//   908     any   left over from an older, longer file: kept, never read
// A Point is stored as two i16, v then h. Positions are top-left corners (v = top, h = left);
// sizes are v = height, h = width; h + v = 0 means "not set yet".
//
// Damage is survived: a file shorter than its length word, or one that cannot be read, keeps every
// byte that was read and takes factory values for the rest; it, or a folder where the file belongs,
// is set aside as "<name> damaged N" (never written over) and a new file is made. Each is said on
// standard error and kept for the log window. Values out of range are brought into range. A
// second running copy of the program (the file is locked) reads the settings and never saves them.

#include "platform/mac_types.h"
#include "platform/files/files.h"
#include "platform/ic/ic.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The general settings (904 bytes). Offsets are those of the stored record; "factory" is what
// FactoryDefaults() sets (fields it does not name start at zero).
struct PfGenSettingRec {
    Point chatWinPos;              // 0    (60, 60)
    Point logWinPos;               // 4    (40, 40)
    Point logWinSize;              // 8    (200, 300); the log raises each side below 100 to 100
    Point openConnWinPos;          // 12   (40, 40)
    uint8_t installID[16];         // 16   a new identifier (UuidRec), host byte order
    uint8_t reserved1[36];         // 32   kept as read
    char defaultURL[512];          // 68   the cookie's world, else "brelm://127.0.0.1:12005"
    char userName[33];             // 580  ""
    uint8_t pad613;                // 613
    uint16_t speechVoice;          // 614  1 (1..21: an entry of the speech voice table)
    uint8_t speechOn;              // 616  0
    uint8_t pad617;                // 617
    uint16_t ownVoice;             // 618  1 (1..21)
    Point roomListPos;             // 620  (60, 360)
    Point roomListSize;            // 624  (200, 300)
    Point propListPos;             // 628  (40, 40)
    Point propListSize;            // 632  (284, 244)
    Point propImportPos;           // 636  (40, 40)
    Point propImportSize;          // 640  (324, 136)
    Point propEditorPos;           // 644  (40, 40)
    Point facePickerPos;           // 648  (40, 40)
    uint8_t reserved652;           // 652  kept as read
    uint8_t pad653;                // 653
    Point tellFriendPos;           // 654  (40, 40)
    uint8_t builtinPropsImported;  // 658
    uint8_t pad659;                // 659
    uint32_t idChecksum;           // 660  IDChecksum()
    uint8_t reserved664[6];        // 664  kept as read
    uint16_t faceNbr;              // 670  6
    uint32_t faceColor;            // 672  0x7F7F00 (0x00RRGGBB)
    Point soundsWinPos;            // 676  (60, 360)
    Point soundsWinSize;           // 680  (200, 300)
    uint16_t soundVolume;          // 684  256 (full)
    uint8_t autoConnect;           // 686  1
    uint8_t pad687;                // 687
    Point roomEditorPos;           // 688  (40, 40)
    Point serverConsolePos;        // 692  (40, 40)
    Point aboutBoxPos;             // 696
    uint32_t cacheSizeLimit;       // 700  10,485,760
    Point userListPos;             // 704  (40, 40)
    Point userListSize;            // 708  (300, 200)
    Point scriptEditorPos;         // 712  (40, 40)
    Point scriptEditorSize;        // 716  (300, 200)
    uint8_t soundsMuted;           // 720  0
    uint8_t showNameTags;          // 721  1
    Point prefsWinPos;             // 722  (40, 40)
    uint8_t logWinFloats;          // 726  0
    uint8_t pad727;                // 727
    uint16_t smallTextSize;        // 728  10
    uint16_t balloonTextSize;      // 730  10
    uint16_t roomFont;             // 732  1
    uint16_t logTextSize;          // 734  10
    uint16_t logFont;              // 736  1
    uint8_t pad738[2];             // 738
    char loginName[128];           // 740  "" (at most 127 characters)
    char loginPassword[33];        // 868  "" (at most 32 characters)
    uint8_t rememberLogin;         // 901  0
    uint8_t pad902[2];             // 902
};
static_assert(sizeof(PfGenSettingRec) == 904);

// The content settings (44 bytes). Stored apart from the file, in Internet Config, as eleven
// host-order words each scrambled by DVF_Encrypt. A world exceeds the settings when any of its
// ratings (in the order of its ratings message) is greater than the limit paired with it.
struct PfContentSettingRec {
    uint8_t ratingsEnforced;       // 0    0
    char password[32];             // 1    "" (at most 31 characters; empty = none)
    uint8_t allowUnrated;          // 33   0
    uint8_t onlyBookmarked;        // 34   0
    uint8_t pad35;                 // 35
    int16_t limitRating4;          // 36   1: the limit of the world's fourth rating
    int16_t limitRating2;          // 38   1
    int16_t limitRating1;          // 40   1
    int16_t limitRating3;          // 42   1
};
static_assert(sizeof(PfContentSettingRec) == 44);

constexpr int16_t kPfFileNameID = 10550;       // 'STR ': the preferences file's name.
constexpr uint32_t kPfRecordSize = 904;
// The built-in world: the factory default world and the first bookmark.
inline constexpr char kPfFactoryWorld[] = "brelm://127.0.0.1:12005";
inline constexpr char kPfFactoryWorldName[] = "The Brelm";
constexpr uint16_t kPfVoiceCount = 21;
constexpr uint16_t kPfMinTextSize = 6;
constexpr uint16_t kPfMaxTextSize = 72;

class PrefsCls {
public:
    // Loads the settings; never throws. GetError() holds the outcome: 0, or the error that stopped
    // loading (the file could not be made or opened), or -1 for an exception.
    PrefsCls();
    // Saves and closes the file.
    ~PrefsCls();
    PrefsCls(PrefsCls const&) = delete;
    PrefsCls& operator=(PrefsCls const&) = delete;

    int32_t GetError() const { return m_lastError; }
    // What loading found wrong with the preferences file (each also said on standard error),
    // for start-up to show in the log window; taking them empties the list.
    std::vector<std::string> TakeNotices();

    // Writes the record (atomically, keeping an older file's tail) and the content settings.
    // Returns the record write's result, rfNumErr without a file, wrPermErr in a second running
    // copy (which writes nothing), or -1 when Internet Config raised an exception.
    int32_t Save();
    // Factory values for every field named above, a new install identifier with its checksum,
    // factory content settings. Returns 0.
    int32_t FactoryDefaults();
    // 0xA5A5A5A5 XOR the install identifier's four host-order words.
    uint32_t IDChecksum() const;
    // The record, in place, from file order to host order; a copy from host order to file order.
    void nativeEndianGeneralPrefs();
    void bigEndianGeneralPrefs(PfGenSettingRec* copy) const;

    // The community login. None of these saves.
    void setLoginName(char const* name);
    std::string getLoginName() const;
    void setLoginPassword(char const* password);
    std::string getLoginPassword() const;
    void setRememberLogin(bool remember);
    bool getRememberLogin() const;

    // The default world found in the browsers' cookies.
    bool haveCookieDefault() const { return m_newestCookieTime != 0; }
    char* getCookieDefaultName() { return m_cookieWorldName; }
    char* getCookieDefaultURL() { return m_cookieWorldURL; }
    // Searches the browsers' cookie stores for the newest "defaultbrelm" cookie of the service's own
    // web domain; true when a default world was found (now or by an earlier search). Only reads.
    bool pfGetCookie();
    // Takes the cookie when its time (Unix seconds) is strictly newer than the newest so far and
    // its value gives a "brelm" URL; a time of 0 or less never counts. True when taken.
    bool ProcessCookie(int64_t time, char const* value);
    // Clears the cookie world's name and URL and fills them from a cookie value: percent-decoded,
    // then pairs key=<d>text<d> joined by "&" ("name", "url"; others ignored).
    void decodeCookie(char const* value);
    // The sources: every Firefox profile ("cookies.txt", else "cookies.sqlite"), every Chromium
    // and Chrome profile ("Cookies", "Network/Cookies"), under home. Each ends only itself.
    void checkFireFox(std::string const& home);
    void checkChrome(std::string const& home);
    // A Firefox text store: tab-separated lines of exactly seven fields.
    void parseMozillaTabbed(char const* text, size_t size);
    // The host whose cookies count (the maker's web server); set by pfGetCookie, or by a caller.
    void setCookieHost(std::string host) { m_cookieHost = std::move(host); }
    std::string const& getCookieHost() const { return m_cookieHost; }
    int64_t getNewestCookieTime() const { return m_newestCookieTime; }

    PfGenSettingRec settings {};
    PfContentSettingRec contentSettings {};

private:
    enum class ContentState { NotRead, Read, Unreadable };

    void pfLoadFile(bool* saveNeeded);
    void pfReadRecord(FSSpec const& spec, std::string const& path, bool* saveNeeded);
    std::string pfSetAside(std::string const& path);
    bool pfReplaceDamaged(FSSpec const& spec, std::string const& path, std::string const& what, bool* saveNeeded);
    void pfNotice(std::string const& text);
    void pfLoadContent();
    bool pfSetAsideContent();
    void pfSanitize();
    bool pfContentWritable() const;
    int32_t pfSaveContent(int32_t fileResult);

    int32_t m_lastError { 0 };
    Str255 m_fileName {};
    short m_fileRef { 0 };
    int64_t m_newestCookieTime { 0 };   // Unix seconds; 0 = none found.
    std::string m_cookieHost;
    char m_cookieWorldName[32] {};
    char m_cookieWorldURL[512] {};
    bool m_readOnly { false };
    ContentState m_contentState { ContentState::NotRead };
    ICInstance m_ic { nullptr };
    std::vector<std::string> m_notices;
};

extern PrefsCls* maPrefs;

// The row callback of the cookie databases (sqlite3_exec's form): column "value" (null reads as
// empty) and column "lastAccessed" (microseconds since 1970), then PrefsCls::ProcessCookie.
// prefs is the PrefsCls. Returns 0: the rows go on.
int pfMozSqlCbk(void* prefs, int columns, char** values, char** names);

namespace shell {

// The parts of loading that read outside bytes, apart from any file (fuzzing, tests).
struct PfReadRec {
    size_t got = 0;                 // Bytes of the record taken.
    bool damaged = false;           // The file ends before its length word or its record does.
    bool lengthWordDamaged = false; // Not even the 4-byte length word is there.
};
// Lays the record a preferences file's bytes hold (from its start) over *settings, host order
// in and out: the first min(length word, 904) bytes, and of those only what the file holds; a
// number cut by the file's end keeps its old value.
PfReadRec PfReadRecordBytes(uint8_t const* file, size_t size, PfGenSettingRec* settings);
// 0xA5A5A5A5 XOR the install identifier's four host-order words.
uint32_t PfIDChecksum(PfGenSettingRec const& settings);
// Terminates the strings and brings voices, text sizes, the sound volume (0..256) and window
// sizes (sides 100..16384) into range.
void PfSanitize(PfGenSettingRec* settings);
// The remembered login password as the file holds it: its 33 bytes XORed with the first 33 bytes
// of SHA-512 over the install identifier and a label. It keeps the password from a casual reader
// of the file only (anyone with the file has the identifier too). The same call undoes it. length
// bytes from the start of the field are masked (fewer when a record ends inside it); a field of
// zeros (no password) is left as it is.
void PfMaskLoginPassword(char* password, size_t length, uint8_t const installID[16]);
// Brings each window size down to the largest screen's height and width (nothing without screens).
void PfFitSizesToScreens(PfGenSettingRec* settings);
// A window's saved top-left (a Point field of the settings), or (0, 0), "not set", while it still
// holds its factory value or there are no preferences: a window the user never moved opens at a
// place of its own (MsPlaceWindow) rather than at one shared with others.
Point PfSavedPlace(Point PfGenSettingRec::*field);
// The content settings from their stored value: false (out untouched) unless it is exactly 44
// bytes that unscramble.
[[nodiscard]] bool PfDecodeContent(void const* value, long size, PfContentSettingRec* out);

// Removes the private copies of browser cookie stores that runs killed while reading one left in
// the runtime and temporary folders (those of this user that no running copy holds). Returns how
// many it removed.
size_t PfRemoveCookieCopies();
// Called with the path of each private copy while it exists (tests look at it there).
using PfCookieCopyProbe = void (*)(std::string const& path);
void PfSetCookieCopyProbe(PfCookieCopyProbe probe);

// The Internet Config key of the content settings: "726658FF", a UTF-8 bullet, "EncodingData".
extern unsigned char const kPfContentKey[24];
// Where a damaged content-settings value is set aside: the key followed by " damaged N" (1..9).
void PfDamagedContentKey(int n, Str255 out);

}
