// The framework's open-file chooser and its filter.

#include "shell/dvf_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Applies only when there is no extension list; with one, NavFilterProc compares all numTypes
// types.
constexpr int16_t kDvfMaxPlainTypes = 4;

bool dvfTypeListed(OSType type, OSType const* types, int16_t count)
{
    return types && count > 0 && std::find(types, types + count, type) != types + count;
}

// list is a run of zero-terminated strings closed by an empty one, such as "txt\0doc\0\0". Only
// the part after the last dot counts ("a.tar.gz" gives "gz") and case matters. A name ending in a
// dot never matches, because the loop stops at the empty string.
bool dvfExtensionListed(std::string const& name, char const* list)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string const ext = name.substr(dot + 1);
    for (char const* e = list; *e; e += std::strlen(e) + 1)
        if (ext == e)
            return true;
    return false;
}

}

Boolean NavFilterProc(NavFileItemRec const* item, void* callBackUD)
{
    auto const* f = static_cast<DvfFileFilterRec const*>(callBackUD);
    // Folders pass so that the user can still open them, and without a filter record every item
    // passes; only a null item is refused.
    if (!item || item->isFolder || !f)
        return item != nullptr;
    if (f->extensionList)
        return dvfTypeListed(item->fileType, f->types, f->numTypes) || dvfExtensionListed(item->name, f->extensionList);
    if (!f->types || f->numTypes <= 0)
        return true;
    // With numTypes 6 the fifth and sixth types are ignored.
    return dvfTypeListed(item->fileType, f->types, std::min(f->numTypes, kDvfMaxPlainTypes));
}

void DVF_GetFile(int16_t numTypes, OSType const* types, OpenFileReply* reply, char const* extensionList)
{
    // The reply is cleared before the chooser opens, so cancelling or failing leaves chosen at 0.
    if (!reply)
        return;
    *reply = {};
    DvfFileFilterRec filter { numTypes, types, extensionList };
    NavReplyRecord nav;
    // The chooser opens where the last choice was made (the home folder at first), as users of a
    // desktop expect when they pick several files from one place.
    static std::string s_lastFolder;
    if (NavGetFile(NavFilterProc, &filter, &nav, s_lastFolder.empty() ? nullptr : s_lastFolder.c_str()) != noErr
        || !nav.validRecord)
        return;
    FSSpec spec {};
    if (OSErr err = platform::PathToSpec(nav.path, &spec); err != noErr) {
        std::fprintf(stderr, "Open file: \"%s\" cannot be named (%d)\n", nav.path.c_str(), err);
        return;
    }
    FInfo info {};
    // A file whose info cannot be read still counts as chosen; its fileType just stays cleared.
    if (FSpGetFInfo(&spec, &info) == noErr)
        reply->fileType = info.fdType;
    reply->file = spec;
    reply->chosen = 1;
    // Reached only after a successful choice, so a cancelled chooser keeps the earlier folder.
    s_lastFolder = std::filesystem::path(nav.path).parent_path().string();
}
