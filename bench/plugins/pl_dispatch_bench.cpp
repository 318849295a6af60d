// The plugins' share of the main loop and of a room redraw.
//
// BM_PlNullEvent: one idle pass through 8 plugins that answer 0, beside BM_PlainCalls, the same 8
// entry points called through an array of pointers. Goal: at most 2 times the plain calls.
// BM_RenderWithPlugins: the full redraw of a 512 × 384 room with 40 spots showing soft-masked
// pictures and 20 users, with 2 plugins answering every avatar, beside BM_RenderNoPlugins, the
// same room without plugins. Goal: at most 1.1 times.

#include "chat/chat_window_bench.h"
#include "chat/cw_plugins.h"
#include "chat/cw_protocol.h"
#include "chat/cw_render.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_users.h"
#include "platform/region/region.h"
#include "plugins/pl_modules.h"
#include "props/image_object.h"
#include "support/demo_rooms.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Each benchmark builds its whole setting before its timed loop: a chat window, copies of the
// probe written to disk, and the plugin table made from them. PluginWindow holds that setting and
// takes it down in reverse, and its ok() must be checked first, since a failed step leaves it only
// partly built. The two event benchmarks run over the same 8 loaded probes, once through
// PlNullEvent and once through raw pointers. The two render benchmarks share RenderRoom, which
// fills the room through FillRoom and differs between them only in the number of plugins.
constexpr int16_t kRoomW = 512;
constexpr int16_t kRoomH = 384;

// Puts count copies of the bench probe into the plugins folder of the current home (each its own
// file, so each loads as a plugin of its own) and returns the paths of their shared objects.
std::vector<std::string> InstallProbes(int count)
{
    namespace fs = std::filesystem;
    // Stays empty when XDG_DATA_HOME is unset. File errors land in ec and are not looked at here;
    // they show up later, when PlCount() differs from the count asked for.
    std::vector<std::string> out;
    char const* data = std::getenv("XDG_DATA_HOME");
    if (!data)
        return out;
    std::string const folder = std::string(data) + "/brelm/plugins";
    std::error_code ec;
    fs::create_directories(folder, ec);
    // chmod sets these exact modes whatever the umask made of the new folders.
    for (std::string d : { std::string(data), std::string(data) + "/brelm", folder })
        chmod(d.c_str(), 0700);
    for (int i = 0; i < count; ++i) {
        std::string const root = folder + "/p" + std::to_string(i) + ".bundle";
        fs::create_directories(root + "/Contents/Linux", ec);
        for (std::string d : { root, root + "/Contents", root + "/Contents/Linux" })
            chmod(d.c_str(), 0700);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the chmod below and before anything reads it.
        std::ofstream(root + "/Contents/Info.plist")
            << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleName</key><string>p" << i
            << "</string><key>CFBundleExecutable</key><string>bench_probe</string><key>BrelmPlugin</key>"
               "<integer>1</integer></dict></plist>\n";
        chmod((root + "/Contents/Info.plist").c_str(), 0600);
        std::string const so = root + "/Contents/Linux/bench_probe.so";
        fs::copy_file(BRELM_BENCH_PROBE, so, fs::copy_options::overwrite_existing, ec);
        chmod(so.c_str(), 0700);
        out.push_back(so);
    }
    return out;
}

// A chat window with count probe plugins loaded and its plugin table made.
class PluginWindow {
public:
    explicit PluginWindow(int count, uint32_t busySeed = 0)
        : m_window(kRoomW, kRoomH, busySeed)
    {
        if (!m_window.record())
            return;
        // The probes must be on disk before PlInit, and the plugin refs can be set only once the
        // plugins are loaded. With a count of 0 just the empty folder is made, and PlCount() must
        // then be 0.
        m_objects = InstallProbes(count);
        if (plugins::PlInit() != noErr || plugins::PlCount() != uint32_t(count))
            return;
        CwSetPluginRefs((*m_window.record())->window);
        m_ok = true;
    }

    // Runs after a failed set-up too, hence the check of the record. The refs go first, while both
    // the window and the plugins still exist; m_window is a member and is destroyed only after
    // this body.
    ~PluginWindow()
    {
        if (CwInfoHdl record = m_window.record())
            CwKillPluginRefs((*record)->window);
        plugins::PlTerminate();
        plugins::PlResetForTest();
    }

    // A copy would run the teardown a second time on the same plugins and window.
    PluginWindow(PluginWindow const&) = delete;
    PluginWindow& operator=(PluginWindow const&) = delete;

    bool ok() const { return m_ok; }
    CwInfoHdl record() const { return m_window.record(); }
    std::vector<std::string> const& objects() const { return m_objects; }

private:
    BenchChatWindow m_window;
    std::vector<std::string> m_objects;
    bool m_ok = false;
};

void BM_PlNullEvent(benchmark::State& state)
{
    PluginWindow window(8);
    if (!window.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    WindowRef w = (*window.record())->window;
    for (auto _ : state)
        benchmark::DoNotOptimize(plugins::PlNullEvent(w));
}
BENCHMARK(BM_PlNullEvent);

void BM_PlainCalls(benchmark::State& state)
{
    PluginWindow window(8);
    if (!window.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<BRM_BrelmEventProc> procs;
    for (std::string const& so : window.objects()) {
        // RTLD_NOLOAD loads nothing: it gives a handle only for an object already in the process,
        // so the calls below reach the very copies the window's plugins run from.
        void* h = dlopen(so.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h)
            procs.push_back(reinterpret_cast<BRM_BrelmEventProc>(dlsym(h, "BRM_BrelmEvent")));
    }
    if (procs.size() != 8) {
        state.SkipWithError("probes not loaded");
        return;
    }
    for (auto _ : state) {
        int32_t result = 0;
        for (size_t i = 0; i < procs.size(); ++i) {
            // Both bytes are passed by pointer, so they are set afresh for each call. The refcon i
            // + 1 is the value the probe's BRM_GetRefCon hands out for index i.
            uint8_t code = kBrmEventIdle;
            uint8_t consumed = 0;
            result |= procs[i](BrmRefCon(i + 1), &code, nullptr, &consumed);
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_PlainCalls);

// High byte first, whatever the machine's own order: 0x0102 becomes 01 02. PutBE32 builds on it,
// so 1000 becomes 00 00 03 E8.
void PutBE16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void PutBE32(std::vector<uint8_t>& out, uint32_t v)
{
    PutBE16(out, uint16_t(v >> 16));
    PutBE16(out, uint16_t(v));
}

// The bench room of the render benchmark (40 spots with soft-masked pictures, 10 titled) and 20
// users arriving through 'RmOc'. False when a step failed.
bool FillRoom(CwInfoHdl record)
{
    CwRoomRec** room = (*record)->room;
    std::string png = testsupport::DemoSoftDiscPNG(64, 0x80C0FF);
    Handle data = NewHandle(Size(png.size()));
    std::memcpy(*data, png.data(), png.size());
    ImageObject* picture = ImageObjectFromHandle(data);
    // Freed before the null check, so that a picture that fails to decode does not leak the file's
    // bytes.
    DisposeHandle(data);
    if (!picture)
        return false;
    // The last spot linked so far. The first spot becomes the head of the room's list and each
    // later one hangs on the tail, so the list runs in id order, 1 to 40.
    CwSpotRec* tail = nullptr;
    for (int i = 0; i < 40; ++i) {
        auto* spot = reinterpret_cast<CwSpotRec*>(NewPtrClear(sizeof(CwSpotRec)));
        auto* state = reinterpret_cast<CwStateRec*>(NewPtrClear(sizeof(CwStateRec)));
        spot->id = uint16_t(i + 1);
        // Eight columns 62 apart and five rows 74 apart, with boxes of 60 x 70 that do not
        // overlap. The last spot, i = 39, has its corner at h 442, v 304 and ends at 502 and 374,
        // still inside the room.
        int16_t h = int16_t((i % 8) * 62 + 8), v = int16_t((i / 8) * 74 + 8);
        Rect box = { v, h, int16_t(v + 70), int16_t(h + 60) };
        spot->region = NewRgn();
        RectRgn(spot->region, &box);
        if (i % 4 == 0)
            std::snprintf(spot->title, sizeof spot->title, "Spot number %d", i);
        std::snprintf(state->pictureURL, sizeof state->pictureURL, "disc.png");
        // All 40 states point at the one picture.
        state->picture = picture;
        spot->states = state;
        (tail ? tail->next : (*room)->spots) = spot;
        tail = spot;
    }
    constexpr uint16_t kUsers = 20;
    std::vector<uint8_t> body;
    PutBE16(body, kUsers);
    PutBE16(body, 0);
    for (uint32_t i = 0; i < kUsers; ++i) {
        // Each user takes 60 bytes, with the name padded by zeros to 36. The two 16-bit values
        // after the id form a grid of five by four, 30 to 430 and 40 to 310.
        PutBE32(body, 1000 + i);
        PutBE16(body, uint16_t(30 + (i % 5) * 100));
        PutBE16(body, uint16_t(40 + (i / 5) * 90));
        std::string name = "Visitor " + std::to_string(i);
        name.resize(36, '\0');
        body.insert(body.end(), name.begin(), name.end());
        PutBE32(body, 0);
        PutBE16(body, 0);
        PutBE16(body, 0);
        // The factor runs from 1 to 5, so no byte carries into the next: the largest value is
        // 0x50A0F0.
        PutBE32(body, 0x102030u * (i % 5 + 1));
        PutBE16(body, uint16_t(i % 13));
        PutBE16(body, 0);
    }
    // Pads with zeros until the body plus 12 is a multiple of 16. Here 4 + 20 * 60 = 1204, and
    // 1216 is already 76 * 16, so nothing is added; 21 users would need 4 bytes more.
    body.resize((body.size() + 12 + 15) / 16 * 16 - 12, 0);
    chat::InstallHandlers(chat::UserHandlers());
    // The length in the header counts the header itself as well as the body.
    PrHeaderRec const header { kPrMagic, uint32_t(body.size() + kPrHeaderSize), PrCode("RmOc") };
    return cwProcessMessage(header, body.data(), record) == noErr && (*record)->roomUsers == kUsers;
}

void RenderRoom(benchmark::State& state, int plugins)
{
    PluginWindow window(plugins, 3);
    if (!window.ok() || !FillRoom(window.record())) {
        state.SkipWithError("set-up failed");
        return;
    }
    CwInfoHdl record = window.record();
    // A Rect is top, left, bottom, right, so the height comes before the width.
    Rect const all { 0, 0, kRoomH, kRoomW };
    for (auto _ : state) {
        // Marked again on each pass, so that every pass draws the full room and not just the
        // first.
        CwDirtyRect((*record)->window, &all);
        platform::PortSaver saver;
        SetPortWindowPort((*record)->window);
        chat::DrawDirty(record);
        benchmark::ClobberMemory();
    }
}

void BM_RenderNoPlugins(benchmark::State& state)
{
    RenderRoom(state, 0);
}
BENCHMARK(BM_RenderNoPlugins)->Unit(benchmark::kMicrosecond);

void BM_RenderWithPlugins(benchmark::State& state)
{
    RenderRoom(state, 2);
}
BENCHMARK(BM_RenderWithPlugins)->Unit(benchmark::kMicrosecond);

}
