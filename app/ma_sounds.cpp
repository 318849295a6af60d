// The list of sound files: every ".wav" file in the Music folder and the folders below it.
#include "app/ma_main.h"

#include "platform/files/files.h"
#include "shell/dvf_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>


namespace {

// A Music folder is the user's, and may be anything: a network mount, a folder of a hundred
// thousand files, a tree that links into itself. The walk reads each folder once and stops at
// these bounds, keeping what it found, so that start-up always reaches "Ready".
constexpr int kMaxSoundDepth = 32;             // Folders below the Music folder.
constexpr size_t kMaxSoundEntries = 1u << 20;  // Entries looked at in all.
constexpr auto kMaxSoundWalkTime = std::chrono::seconds(5);

struct WalkRec {
    int16_t vRefNum;
    size_t entriesLeft;
    std::chrono::steady_clock::time_point deadline;
    bool cut;
};

bool maIsWavName(unsigned char const* name)
{
    size_t n = name[0];
    return n >= 4 && std::memcmp(name + 1 + n - 4, ".wav", 4) == 0;
}

// Items in name order: a folder is walked where it stands, a sound goes to the head of the list,
// so the list holds the sounds in the reverse of the order the walk met them.
void maWalkSounds(WalkRec& walk, int32_t dirID, int depth)
{
    if (walk.entriesLeft == 0 || std::chrono::steady_clock::now() >= walk.deadline) {
        walk.cut = true;
        return;
    }
    std::vector<platform::FolderItemRec> items;
    if (platform::ListFolderItems(dirID, &items, walk.entriesLeft) != noErr)
        return; // Unreadable: its sounds are not listed, the rest are.
    walk.entriesLeft -= std::min(walk.entriesLeft, items.size());
    for (platform::FolderItemRec const& item : items) {
        if (item.isFolder) {
            if (depth < kMaxSoundDepth)
                maWalkSounds(walk, item.dirID, depth + 1);
            else
                walk.cut = true;
            continue;
        }
        if (!maIsWavName(item.name))
            continue;
        auto* node = new MaSndFileRec {};
        (void)FSMakeFSSpec(walk.vRefNum, dirID, item.name, &node->spec); // Ignored: the item was just listed.
        // The name without ".wav", cut to the 33 bytes the field holds.
        size_t length = std::min<size_t>(item.name[0] - 4, sizeof node->name - 1);
        std::memcpy(node->name, item.name + 1, length);
        node->name[length] = 0;
        node->next = gSounds;
        gSounds = node;
    }
}

}

OSErr maBuildSoundList(DVF_FldrRef folder)
{
    WalkRec walk { folder.vRefNum, kMaxSoundEntries, std::chrono::steady_clock::now() + kMaxSoundWalkTime, false };
    maWalkSounds(walk, folder.dirID, 0);
    if (walk.cut)
        std::fprintf(stderr, "Sounds: the Music folder is too large or too deep; only part of it is listed\n");
    return noErr;
}

void MaFreeSoundList()
{
    while (gSounds) {
        MaSndFileRec* next = gSounds->next;
        delete gSounds;
        gSounds = next;
    }
}
