// The framework's folder and file helpers over the platform's file manager.

#include "shell/dvf_files.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Locates the preferences folder and converts between file specifications, names and disk paths.
// DVF_GetPrefsFolder relies on MaGetPrefsFolder, which creates the folder on first use; the other
// helpers work alone on what they are given. Failures come back as OSErr codes, except from
// DVF_GetSpecFName, which has no result.
constexpr long kMaxFilePath = 1024;
constexpr unsigned char kPrefsFolderName[] = "\x09The Brelm";

}

OSErr MaGetPrefsFolder(short* vRefNum, long* dirID)
{
    if (!vRefNum || !dirID)
        return paramErr;
    *vRefNum = 0;
    *dirID = 0;
    short prefsVRef;
    long prefsDir;
    if (OSErr err = FindFolder(kOnSystemDisk, kPreferencesFolderType, kCreateFolder, &prefsVRef, &prefsDir); err != noErr)
        return err;
    FSSpec spec;
    OSErr err = FSMakeFSSpec(prefsVRef, prefsDir, kPrefsFolderName, &spec);
    long folderID = 0;
    // A missing item still leaves spec filled in, so the folder can be created from it directly.
    if (err == fnfErr) {
        if (err = FSpDirCreate(&spec, 0, &folderID); err != noErr)
            return err;
    } else if (err == noErr) {
        CatInfoRec info;
        if (err = FSpGetCatInfo(&spec, &info); err != noErr)
            return err;
        // A plain file may already hold the name; it is reported, not replaced.
        if (!info.isFolder)
            return dirNFErr;
        folderID = info.dirID;
    } else {
        return err;
    }
    *vRefNum = spec.vRefNum;
    *dirID = folderID;
    return noErr;
}

OSErr DVF_GetPrefsFolder(DVF_FldrRef* folder)
{
    if (!folder)
        return paramErr;
    short vRefNum;
    long dirID;
    OSErr err = MaGetPrefsFolder(&vRefNum, &dirID);
    // Stored even on failure, when both values are the zeros MaGetPrefsFolder set first.
    folder->vRefNum = vRefNum;
    folder->dirID = int32_t(dirID);
    return err;
}

OSErr DVF_MakeFileSpec(FSSpec* out, int16_t vRefNum, int32_t dirID, ConstStr255Param name)
{
    return FSMakeFSSpec(vRefNum, dirID, name, out);
}

void DVF_GetSpecFName(FSSpec const* spec, char* out)
{
    if (!out)
        return;
    // The first byte is the Pascal length; 63 characters and the terminator make 64 bytes. A null
    // spec gives an empty string.
    size_t n = spec ? std::min<size_t>(spec->name[0], 63) : 0;
    if (n)
        memcpy(out, spec->name + 1, n);
    out[n] = '\0';
}

OSErr get_folder_parent(FSSpec const* in, FSSpec* out)
{
    if (!in || !out)
        return paramErr;
    CatInfoRec info;
    // Index -1 asks about the directory parID itself, so info.parID is the folder one level
    // further up.
    if (OSErr err = FSGetCatInfo(in->vRefNum, in->parID, -1, &info); err != noErr)
        return err;
    // in and out must be separate records, because out is cleared before in->vRefNum is read.
    memset(out, 0, sizeof *out);
    out->vRefNum = in->vRefNum;
    out->parID = info.parID;
    memcpy(out->name, info.name, size_t(info.name[0]) + 1);
    return noErr;
}

OSErr GetFilePath(FSSpec const* spec, char* path, long maxLen)
{
    if (!path || maxLen <= 0)
        return paramErr;
    path[0] = '\0';
    if (!spec)
        return paramErr;
    // Leaves room for a separator and the terminator: with maxLen 64, a 62-byte name passes and 63
    // fails.
    if (long(spec->name[0]) > maxLen - 2)
        return kErrPathTooLong;
    std::string full;
    if (OSErr err = platform::SpecToPath(*spec, &full); err != noErr) {
        std::string disk;
        // A good name that still fails made a path over the system's limit.
        return err == bdNamErr && platform::MacNameToDisk(spec->name, &disk) ? OSErr(kErrPathTooLong) : err;
    }
    // The size leaves out the terminator, hence >=: a maxLen of 256 takes a path of 255 bytes.
    if (long(full.size()) >= std::min(kMaxFilePath, maxLen))
        return kErrPathTooLong;
    memcpy(path, full.c_str(), full.size() + 1);
    return noErr;
}

platform::FilePolicyRec shell::ProgramFilePolicy()
{
    platform::FilePolicyRec p;
    p.dirName = "brelm";
    p.prefsFolder = "The Brelm";
    p.supportFolder = "Drovana Software";
    p.cacheFolder = "brelm cache";
    p.typeAttr = "user.brelm.finfo";
    return p;
}
