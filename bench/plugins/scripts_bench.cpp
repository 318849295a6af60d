// A chat line through a personal script's outChat (returning None) in the Python scripting
// plugin, beside the floor it stands on: the same bytes to a child process and back over a
// socket pair. The script host runs locked down, as in the program.

#include "plugins/include/brm_plugin.h"
#include "plugins/python/py_protocol.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The message a line makes on its way to the host.
std::vector<uint8_t> LineMessage()
{
    std::vector<uint8_t> payload = pyproto::Encode({ pyproto::kCall, { 1, pyproto::kOutChat }, { "hello there, room" } });
    std::vector<uint8_t> frame(4);
    uint32_t n = uint32_t(payload.size());
    std::memcpy(frame.data(), &n, 4);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

void BM_SocketPairRoundTrip(benchmark::State& state)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
    char arg0[] = "cat";
    char* argv[] = { arg0, nullptr };
    char* envp[] = { nullptr };
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/cat", &fa, nullptr, argv, envp) != 0) {
        state.SkipWithError("spawn");
        return;
    }
    posix_spawn_file_actions_destroy(&fa);
    close(sv[1]);
    std::vector<uint8_t> const line = LineMessage();
    std::vector<uint8_t> back(line.size());
    for (auto _ : state) {
        (void)!write(sv[0], line.data(), line.size());
        size_t got = 0;
        while (got < back.size()) {
            ssize_t r = read(sv[0], back.data() + got, back.size() - got);
            if (r <= 0)
                break;
            got += size_t(r);
        }
        benchmark::DoNotOptimize(back.data());
    }
    close(sv[0]);
    waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_SocketPairRoundTrip);

void BM_ScriptOutChat(benchmark::State& state)
{
    std::string const bundle = BRELM_PYTHON_BUNDLE;
    void* so = dlopen((bundle + "/Contents/Linux/python.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto init = so ? reinterpret_cast<BRM_InitProc>(dlsym(so, "BRM_Init")) : nullptr;
    auto getRefCon = so ? reinterpret_cast<BRM_GetRefConProc>(dlsym(so, "BRM_GetRefCon")) : nullptr;
    auto killRefCon = so ? reinterpret_cast<BRM_KillRefConProc>(dlsym(so, "BRM_KillRefCon")) : nullptr;
    auto prep = so ? reinterpret_cast<BRM_PrepScriptProc>(dlsym(so, "BRM_PrepScript")) : nullptr;
    auto outChat = so ? reinterpret_cast<BRM_ScriptOutChatProc>(dlsym(so, "BRM_ScriptOutChat")) : nullptr;
    PlModuleInfoRec info {};
    if (!init || !getRefCon || !killRefCon || !prep || !outChat || init(&info, bundle.c_str()) != 0) {
        state.SkipWithError("the Python plugin did not load");
        return;
    }
    // A script that answers None calls nothing of the program's, so no service object is needed.
    BrmRefCon refcon = 0;
    (void)getRefCon(nullptr, 0, &refcon);
    char name[] = "cyborg", file[] = "cyborg.py", text[] = "def outChat(t):\n    return None\n";
    BrmRefCon script = 0;
    if (prep(refcon, name, file, text, &script) != 0) {
        state.SkipWithError("the script was refused");
        return;
    }
    char line[BRM_SCRIPT_TEXT_SIZE];
    for (auto _ : state) {
        std::strcpy(line, "hello there, room");
        outChat(refcon, line, script);
        benchmark::DoNotOptimize(line);
    }
    killRefCon(nullptr, refcon);
}
BENCHMARK(BM_ScriptOutChat);

}
