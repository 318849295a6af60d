// The log's transcript file: chosen with the save chooser, written with every stored line, then
// kept open and given every later line at once.

#include "shell/lg_internal.h"

#include "platform/dialog/dialog.h"
#include "platform/files/files.h"
#include "shell/dvf_errors.h"

namespace {

constexpr OSType kLgFileType = FourCC("TEXT");
constexpr OSType kLgFileCreator = FourCC("DvBr");
unsigned char const kLgDefaultName[] = "\x0DThe Brelm Log";

}

namespace shell {

void lgWriteTranscript(LgInfoRec* rec, std::string_view line)
{
    if (!rec->saveFile || rec->writeError != noErr)
        return;
    long count = long(line.size());
    if (OSErr err = FSWrite(rec->saveFile, &count, line.data()); err != noErr)
        rec->writeError = err;
    else if (count != long(line.size()))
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
    OSErr err = NavPutFile(kLgDefaultName, kLgFileType, &reply);
    if (err == userCanceledErr)
        return noErr;
    if (err != noErr)
        return err;
    // The chooser ran a modal loop: the window may have closed meanwhile.
    if (!LgGetInfo(window))
        return noErr;
    return LgSaveTo(window, reply.path);
}
