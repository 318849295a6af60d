#pragma once
// The framework's folder and file helpers: the program's preferences folder, file specifications
// and their names, the folder that holds an item, and an item's absolute disk path.

#include "platform/dialog/dialog.h"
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

// What the open-file chooser hands back (DVF_GetFile).
struct OpenFileReply {
    OSType fileType;
    uint8_t chosen;   // The user chose a file.
    FSSpec file;
};

// What NavFilterProc is given as its user data: the file types (numTypes of them; none, or a
// negative count, for any type) and the extension list (C strings one after another, ended by an
// empty string; null for none).
struct DvfFileFilterRec {
    int16_t numTypes;
    OSType const* types;
    char const* extensionList;
};

// The open-file chooser's filter. Folders are always shown, so that the user can move through
// them. With an extension list, a file is shown when its type is one of the types or when its
// name's last "." is followed by exactly one of the extensions (case-sensitive). Without one, a
// file is shown when its type is one of the first four types; with no types, every file is.
Boolean NavFilterProc(NavFileItemRec const* item, void* callBackUD);
// Asks the user for one file in the open-file chooser, starting in the folder of the last file
// chosen (at first the home folder). On a choice
// reply->chosen is 1 and reply->file and reply->fileType name it; otherwise chosen is 0 (also when
// the chosen file cannot be named by an FSSpec, which is logged).
void DVF_GetFile(int16_t numTypes, OSType const* types, OpenFileReply* reply, char const* extensionList);
