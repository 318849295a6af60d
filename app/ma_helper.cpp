// The "brelm" URL scheme helper: the Internet Config helper keys, the desktop entry and the
// desktop's handler of x-scheme-handler/brelm.
#include "app/ma_helper.h"

#include "platform/files/file_write.h"
#include "platform/files/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr OSType kMaCreator = FourCC("DvBr");
constexpr char const* kMaDesktopFile = "brelm.desktop";
constexpr char const* kMaSchemeType = "x-scheme-handler/brelm";

// The helper's key: the first 7 bytes of "Helper•" (the bullet is Mac Roman 0xA5), then the
// scheme, as "%.*s%s" makes it.
void maHelperKey(char const* prefix, Str255 key)
{
    char text[64];
    int n = std::snprintf(text, sizeof text, "%.*s%s", int(std::strlen(prefix)), prefix, "brelm");
    key[0] = uint8_t(n);
    std::memcpy(key + 1, text, size_t(n));
}

// The 68-byte application specification: the creator (big-endian), then the name as a Pascal
// string in a 64-byte field.
struct ICAppSpecRec {
    uint8_t creator[4];
    Str63 name;
};
static_assert(sizeof(ICAppSpecRec) == 68);

ICAppSpecRec maOwnAppSpec()
{
    ICAppSpecRec spec {};
    spec.creator[0] = uint8_t(kMaCreator >> 24);
    spec.creator[1] = uint8_t(kMaCreator >> 16);
    spec.creator[2] = uint8_t(kMaCreator >> 8);
    spec.creator[3] = uint8_t(kMaCreator);
    static char const kName[] = "The Brelm";
    spec.name[0] = uint8_t(sizeof kName - 1);
    std::memcpy(spec.name + 1, kName, sizeof kName - 1);
    return spec;
}

bool maNamesThisProgram(ICAppSpecRec const& spec)
{
    ICAppSpecRec own = maOwnAppSpec();
    return std::memcmp(spec.creator, own.creator, 4) == 0 && spec.name[0] == own.name[0]
        && std::memcmp(spec.name + 1, own.name + 1, own.name[0]) == 0;
}

OSStatus maWriteHelperKeys(ICInstance inst, ConstStr255Param helperKey, ConstStr255Param extraKey)
{
    ICAppSpecRec own = maOwnAppSpec();
    if (OSStatus err = ICSetPref(inst, helperKey, kICAttrNoChange, &own, long(sizeof own)); err != noErr)
        return err;
    uint32_t extra = 0x00010100; // Host order.
    return ICSetPref(inst, extraKey, kICAttrNoChange, &extra, long(sizeof extra));
}

std::string maEnvOr(char const* name, std::string const& fallback)
{
    char const* value = std::getenv(name);
    return (value && *value == '/') ? std::string(value) : fallback;
}

std::string maHome()
{
    char const* home = std::getenv("HOME");
    return home ? home : "";
}

// The files read here are small text files; one larger than this is not ours to rewrite.
constexpr size_t kMaMaxTextFile = size_t(4) << 20;

// Reads a whole text file: noErr, fnfErr when there is none, or the failure (a file too big or
// unreadable must not be taken for an empty one, or rewriting it would lose what it holds).
OSErr maReadFile(std::string const& path, std::string* out)
{
    std::vector<uint8_t> bytes;
    OSErr err = platform::ReadFileBounded(path, kMaMaxTextFile, &bytes);
    out->assign(bytes.begin(), bytes.end());
    return err;
}

// Writes a whole file atomically; an existing file keeps its mode, a new one gets `mode`.
bool maWriteFileAtomic(std::string const& path, std::string const& text, mode_t mode)
{
    platform::AtomicWriteRec how;
    how.mode = mode;
    how.keepMode = true;
    if (OSErr err = platform::WriteFileAtomic(path, text, how); err != noErr) {
        std::fprintf(stderr, "writing %s: error %d\n", path.c_str(), int(err));
        return false;
    }
    return true;
}

bool maMakeFolders(std::string const& path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

// Quotes an Exec argument as desktop entries want it.
std::string maDesktopQuote(std::string const& arg)
{
    if (arg.find_first_of(" \t\"'\\$`") == std::string::npos)
        return arg;
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string maProgramPath()
{
    std::string path = platform::GetProgramPath();
    return path.empty() ? "brelm" : path;
}

// A line of the scheme's default: its type, blanks, then "=".
bool maIsSchemeLine(std::string const& line)
{
    size_t const n = std::strlen(kMaSchemeType);
    if (line.compare(0, n, kMaSchemeType) != 0)
        return false;
    size_t eq = line.find_first_not_of(" \t", n);
    return eq != std::string::npos && line[eq] == '=';
}

bool maIsDefaultsHeader(std::string const& line)
{
    return line.rfind("[Default Applications]", 0) == 0;
}

}

namespace shell {

std::optional<std::string> MaMimeDefault(std::string const& text)
{
    std::istringstream in(text);
    std::string line;
    bool inDefaults = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            inDefaults = maIsDefaultsHeader(line);
            continue;
        }
        if (inDefaults && maIsSchemeLine(line)) {
            std::string value = line.substr(line.find('=') + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t\r") + 1);
            return value;
        }
    }
    return std::nullopt;
}

bool MaMimeDefaultIsOurs(std::string const& text)
{
    std::optional<std::string> value = MaMimeDefault(text);
    size_t const n = std::strlen(kMaDesktopFile);
    return value && value->compare(0, n, kMaDesktopFile) == 0 && (value->size() == n || (*value)[n] == ';');
}

std::string MaSetMimeDefault(std::string const& text)
{
    std::istringstream in(text);
    std::string line;
    std::string out;
    bool inDefaults = false;
    bool written = false;
    std::string const entry = std::string(kMaSchemeType) + "=" + kMaDesktopFile + ";";
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            if (inDefaults && !written) {
                out += entry + "\n";
                written = true;
            }
            inDefaults = maIsDefaultsHeader(line);
            out += line + "\n";
            continue;
        }
        if (inDefaults && maIsSchemeLine(line)) {
            if (!written)
                out += entry + "\n";
            written = true;
            continue;
        }
        out += line + "\n";
    }
    // Not written yet: there is no defaults section, or it is the last one.
    if (!written) {
        if (!inDefaults)
            out += "[Default Applications]\n";
        out += entry + "\n";
    }
    return out;
}

}

namespace {

bool maProgramOnPath(char const* name)
{
    char const* path = std::getenv("PATH");
    if (!path)
        return false;
    std::istringstream in(path);
    std::string dir;
    while (std::getline(in, dir, ':')) {
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

bool maRunXdgMime()
{
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        execlp("xdg-mime", "xdg-mime", "default", kMaDesktopFile, kMaSchemeType, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}

namespace shell {

void MaRegisterICHelper(ICInstance inst)
{
    if (!inst)
        return;
    if (ICBegin(inst, icReadWritePerm) != noErr)
        return;
    Str255 helperKey;
    Str255 extraKey;
    maHelperKey("Helper\xA5", helperKey);
    maHelperKey("HelperExtra\xA5", extraKey);

    ICAttr attr = 0;
    ICAppSpecRec spec {};
    long size = long(sizeof spec);
    OSStatus helperErr = ICGetPref(inst, helperKey, &attr, &spec, &size);
    uint32_t extra = 0;
    long extraSize = long(sizeof extra);
    OSStatus extraErr = ICGetPref(inst, extraKey, &attr, &extra, &extraSize);

    if (helperErr == noErr && !maNamesThisProgram(spec)) {
        (void)ICDeletePref(inst, helperKey); // Ignored: the key is written again at once.
        (void)maWriteHelperKeys(inst, helperKey, extraKey); // Ignored: a helper is a convenience.
    } else if (helperErr != noErr || extraErr != noErr) {
        (void)maWriteHelperKeys(inst, helperKey, extraKey); // Ignored: as above.
    }
    (void)ICEnd(inst); // Ignored: the keys are rewritten at the next start-up when this failed.
}

std::string MaDesktopEntryText(std::string const& programPath)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=The Brelm\n"
           "Comment=Graphical avatar chat\n"
           "Exec="
        + maDesktopQuote(programPath)
        + " %u\n"
          "Terminal=false\n"
          "Categories=Network;Chat;\n"
          "MimeType=x-scheme-handler/brelm;\n";
}

bool MaRegisterDesktopHandler()
{
    std::string home = maHome();
    std::string dataHome = maEnvOr("XDG_DATA_HOME", home + "/.local/share");
    std::string configHome = maEnvOr("XDG_CONFIG_HOME", home + "/.config");
    if (dataHome.empty() || dataHome[0] != '/' || configHome.empty() || configHome[0] != '/')
        return false;

    std::string folder = dataHome + "/applications";
    std::string entryPath = folder + "/" + kMaDesktopFile;
    std::string want = MaDesktopEntryText(maProgramPath());
    std::string have;
    if (maReadFile(entryPath, &have) != noErr || have != want) {
        if (!maMakeFolders(folder) || !maWriteFileAtomic(entryPath, want, 0644))
            return false;
    }

    // A handler the user chose (or this program, registered before) stays: only a scheme without
    // one gets this program.
    std::string mimePath = configHome + "/mimeapps.list";
    std::string mime;
    OSErr mimeErr = maReadFile(mimePath, &mime);
    if (mimeErr != noErr && mimeErr != fnfErr) {
        std::fprintf(stderr, "reading %s: error %d\n", mimePath.c_str(), int(mimeErr));
        return false;
    }
    bool haveMime = mimeErr == noErr;
    if (haveMime) {
        if (std::optional<std::string> handler = MaMimeDefault(mime); handler && !handler->empty())
            return true;
    }
    if (maProgramOnPath("xdg-mime") && maRunXdgMime())
        return true;
    if (!maMakeFolders(configHome))
        return false;
    return maWriteFileAtomic(mimePath, MaSetMimeDefault(haveMime ? mime : std::string()), 0600);
}

}
