// The list of sound files: every ".wav" file in the Music folder and the folders below it.
#include "app/ma_main.h"

#include "shell/dvf_files.h"

#include <algorithm>
#include <cstring>


namespace {

// Folders nest at most this deep below the Music folder; deeper ones are not walked.
constexpr int kMaxSoundDepth = 32;

bool maIsWavName(unsigned char const* name)
{
    size_t n = name[0];
    return n >= 4 && std::memcmp(name + 1 + n - 4, ".wav", 4) == 0;
}

OSErr maWalkSounds(int16_t vRefNum, int32_t dirID, int depth)
{
    OSErr err = noErr;
    for (int16_t index = 1;; ++index) {
        CatInfoRec info {};
        err = FSGetCatInfo(vRefNum, dirID, index, &info);
        if (err != noErr)
            break;
        if (info.isFolder) {
            if (depth < kMaxSoundDepth)
                err = maWalkSounds(vRefNum, info.dirID, depth + 1);
            continue;
        }
        if (!maIsWavName(info.name))
            continue;
        auto* node = new MaSndFileRec {};
        err = FSMakeFSSpec(vRefNum, dirID, info.name, &node->spec);
        // The name without ".wav", cut to the 33 bytes the field holds.
        size_t length = std::min<size_t>(info.name[0] - 4, sizeof node->name - 1);
        std::memcpy(node->name, info.name + 1, length);
        node->name[length] = 0;
        node->next = gSounds;
        gSounds = node;
    }
    return err;
}

}

OSErr maBuildSoundList(DVF_FldrRef folder)
{
    return maWalkSounds(folder.vRefNum, folder.dirID, 0);
}

void MaFreeSoundList()
{
    while (gSounds) {
        MaSndFileRec* next = gSounds->next;
        delete gSounds;
        gSounds = next;
    }
}
