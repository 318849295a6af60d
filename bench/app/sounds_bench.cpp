// The sound-list walk of start-up over a Music folder of 1,000 folders of 10 files, 200 of them
// ".wav". BM_PlainWalk is the floor: nftw over the same tree collecting the same names. Goal:
// BM_SoundListWalk at most 1.5 times BM_PlainWalk.
#include "app/ma_main.h"
#include "platform/files/files.h"
#include "shell/dvf_files.h"
#include "support/temp_home.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 10;
constexpr int kEveryWav = 50; // One file in 50 is a sound: 200 of 10,000.

// Builds the tree on the first call and hands the same one back afterwards, so both benchmarks
// walk identical folders and the building is not timed.
testsupport::TempHome& MusicHome()
{
    static testsupport::TempHome* home = [] {
        auto* h = new testsupport::TempHome("brelm-bench-music");
        std::string music = h->Path("music");
        mkdir(music.c_str(), 0700);
        h->Set("XDG_MUSIC_DIR", music);
        int n = 0;
        for (int f = 0; f < kFolders; ++f) {
            std::string folder = music + "/album " + std::to_string(f);
            mkdir(folder.c_str(), 0700);
            for (int i = 0; i < kFilesPerFolder; ++i, ++n) {
                // n counts on across the folders, so the sounds fall at n = 0, 50, 100 and so on:
                // always "track 0.wav", in every fifth folder from album 0 to album 995.
                std::string name = folder + "/track " + std::to_string(i) + (n % kEveryWav == 0 ? ".wav" : ".txt");
                int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
                if (fd >= 0)
                    close(fd);
            }
        }
        return h;
    }();
    return *home;
}

void BM_SoundListWalk(benchmark::State& state)
{
    // Called for its effect: XDG_MUSIC_DIR must point at the built tree before FindFolder is asked
    // for the Music folder.
    MusicHome();
    short vRefNum = 0;
    long dirID = 0;
    if (FindFolder(kOnSystemDisk, kMusicDocumentsFolderType, kDontCreateFolder, &vRefNum, &dirID) != noErr) {
        state.SkipWithError("no Music folder");
        return;
    }
    size_t found = 0;
    for (auto _ : state) {
        (void)maBuildSoundList(DVF_FldrRef { vRefNum, int32_t(dirID) });
        // Reset in each pass, so the counter shows the sounds of one walk and not a running sum.
        found = 0;
        for (MaSndFileRec* s = gSounds; s; s = s->next)
            ++found;
        MaFreeSoundList();
    }
    state.counters["sounds"] = double(found);
}
BENCHMARK(BM_SoundListWalk)->Unit(benchmark::kMillisecond);

// nftw hands its callback no user pointer, so BM_PlainWalk passes the list through this global.
std::vector<std::string>* g_names = nullptr;

int CollectWav(char const* path, struct stat const*, int type, FTW*)
{
    size_t n = std::strlen(path);
    // The length test comes first, because path + n - 4 would point before the string for a
    // shorter path.
    if (type == FTW_F && n >= 4 && std::memcmp(path + n - 4, ".wav", 4) == 0) {
        char const* leaf = std::strrchr(path, '/') + 1;
        g_names->emplace_back(leaf, size_t(path + n - 4 - leaf));
    }
    // A non-zero value would end the walk early.
    return 0;
}

void BM_PlainWalk(benchmark::State& state)
{
    std::string music = MusicHome().Path("music");
    std::vector<std::string> names;
    for (auto _ : state) {
        names.clear();
        g_names = &names;
        nftw(music.c_str(), CollectWav, 32, FTW_PHYS);
    }
    state.counters["sounds"] = double(names.size());
}
BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMillisecond);

}
