#pragma once
// The framework's folder and file helpers: the program's preferences folder, file specifications
// and their names, the folder that holds an item, and an item's absolute disk path.

#include "platform/files/files.h"

namespace shell {

// The program's places as the platform's file calls map them: "The Brelm" in the preferences
// folder, "Drovana Software" in Application Support and "brelm cache" inside it, each "brelm"
// under its XDG base folder; file types in the "user.brelm.finfo" attribute. Start-up gives it to
// the platform (platform::SetFilePolicy).
platform::FilePolicyRec ProgramFilePolicy();

}

// A folder: its volume and directory id.
struct DVF_FldrRef {
    int16_t vRefNum;
    int32_t dirID;
};

// The program's folder "The Brelm" in the preferences folder ($XDG_CONFIG_HOME/brelm), made when
// missing. Clears both outputs first; noErr, or the error of finding or making the folder.
[[nodiscard]] OSErr MaGetPrefsFolder(short* vRefNum, long* dirID);
// MaGetPrefsFolder over a folder reference.
[[nodiscard]] OSErr DVF_GetPrefsFolder(DVF_FldrRef* folder);
// FSMakeFSSpec's result: noErr, fnfErr for an item not there yet (out is filled), or an error.
[[nodiscard]] OSErr DVF_MakeFileSpec(FSSpec* out, int16_t vRefNum, int32_t dirID, ConstStr255Param name);
// The FSSpec's name as a C string; out holds at least 64 bytes.
void DVF_GetSpecFName(FSSpec const* spec, char* out);
// out names the folder that holds `in` (its name, and the folder above it).
[[nodiscard]] OSErr get_folder_parent(FSSpec const* in, FSSpec* out);
// The absolute disk path of the item (UTF-8). kErrPathTooLong (-1410) when the name alone needs
// more than maxLen - 2 bytes or the path (with its terminator) would pass 1,024 bytes or maxLen;
// the path is emptied on every failure.
[[nodiscard]] OSErr GetFilePath(FSSpec const* spec, char* path, long maxLen);
