// The log's transcript file: chosen with the save chooser, written with every stored line, then
// kept open and given every later line at once. It is for the user's own tools, so it is written as
// they read text: UTF-8 with a line feed after each line (the log keeps Mac Roman and returns).

#include "shell/lg_internal.h"

#include "platform/dialog/dialog.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "shell/dvf_errors.h"

#include <cstdlib>
#include <filesystem>

namespace {

constexpr OSType kLgFileType = FourCC("TEXT");
constexpr OSType kLgFileCreator = FourCC("DvBr");
unsigned char const kLgDefaultName[] = "\x0DThe Brelm Log";

// Where the save chooser starts: the user's documents folder as the desktop names it (what
// `xdg-user-dir DOCUMENTS` answers), else the home folder.
std::string lgDocumentsFolder()
{
    char const* env = std::getenv("HOME");
    std::string const home = env && env[0] ? env : ".";
    env = std::getenv("XDG_CONFIG_HOME");
    std::string const config = env && env[0] == '/' ? env : home + "/.config";
    std::string folder;
    std::error_code ec;
    if (platform::UserDirFromFile(config + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR", home, &folder) && !folder.empty()
        && std::filesystem::is_directory(folder, ec))
        return folder;
    return home;
}

}

namespace shell {

void lgWriteTranscript(LgInfoRec* rec, std::string_view line)
{
    if (!rec->saveFile || rec->writeError != noErr)
        return;
    std::string text = platform::MacRomanToUtf8(line);
    for (char& c : text)
        if (c == char(kLgCR))
            c = '\n';
    long count = long(text.size());
    if (OSErr err = FSWrite(rec->saveFile, &count, text.data()); err != noErr)
        rec->writeError = err;
    else if (count != long(text.size()))
        rec->writeError = ioErr;
}

void lgCloseTranscript(LgInfoRec* rec)
{
    if (rec->saveFile) {
        (void)FSClose(rec->saveFile); // Ignored: every line was written as it came.
        rec->saveFile = 0;
    }
}

void lgReportWriteError(LgInfoRec* rec)
{
    OSErr err = rec->writeError;
    lgCloseTranscript(rec);
    rec->writeError = noErr;
    char desc[kErrorDescSize];
    GetErrorDesc(desc, DVF_ErRegister(-1, err));
    lgPrintf(rec, kLgClrError, "*** Error %s %s", desc, "writing the log transcript; it is closed");
}

}

OSErr LgSaveTo(WindowRef window, std::string const& path)
{
    LgInfoRec* rec = LgGetInfo(window);
    if (!rec || !shell::lgEnsureSemaphore())
        return paramErr;
    platform::SemaphoreLock lock(gLgSemaphore);
    // One transcript at a time: the one open so far is finished.
    shell::lgCloseTranscript(rec);
    rec->writeError = noErr;

    FSSpec spec;
    OSErr err = platform::PathToSpec(path, &spec);
    if (err == noErr) {
        if (err = FSpDelete(&spec); err != noErr)
            return err;
    } else if (err != fnfErr) {
        return err;
    }
    if (err = FSpCreate(&spec, kLgFileCreator, kLgFileType, 0); err != noErr)
        return err;
    short ref = 0;
    if (err = FSpOpenDF(&spec, fsWrPerm, &ref); err != noErr)
        return err;
    rec->saveFile = ref;

    std::string all;
    all.reserve(rec->textLength);
    for (std::string const& line : shell::LgStoredLines(window)) {
        all += line;
        all += char(kLgCR);
    }
    shell::lgWriteTranscript(rec, all);
    if (rec->writeError != noErr) {
        err = rec->writeError;
        shell::lgCloseTranscript(rec);
        rec->writeError = noErr;
        return err;
    }
    return noErr;
}

OSErr LgSave(WindowRef window)
{
    if (!LgGetInfo(window))
        return paramErr;
    NavReplyRecord reply {};
    std::string const folder = lgDocumentsFolder();
    OSErr err = NavPutFile(kLgDefaultName, kLgFileType, &reply, folder.c_str());
    if (err == userCanceledErr)
        return noErr;
    if (err != noErr)
        return err;
    // The chooser ran a modal loop: the window may have closed meanwhile.
    if (!LgGetInfo(window))
        return noErr;
    return LgSaveTo(window, reply.path);
}
