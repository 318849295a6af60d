// A room texture's arrival: a 1024 by 768 PNG held by the download cache, through the texture
// completion to a mipmapped 512 by 256 texture in a 3-D window's context; beside the same picture
// decoded into a 32-bit world and one mipmap build of 512 by 256 in that context, the work the
// arrival cannot avoid. The arrival should stay within half as much again.

#include "chat/chat_window_bench.h"

#include "chat/cw_room3d.h"
#include "net/ca_cache.h"
#include "platform/gl/agl.h"
#include "props/image_object.h"
#include "room3d/cw_obj.h"
#include "support/local_http.h"
#include "support/picture_files.h"

#include <GL/glu.h>
#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <vector>

namespace {

[[maybe_unused]] bool const g_softwareGl = [] {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    setenv("LP_NUM_THREADS", "4", 0);
    return true;
}();

constexpr int kW = 1024;
constexpr int kH = 768;

// A photograph-like picture: smooth areas, an edge and some grain.
std::string const& PictureFile()
{
    static std::string const file = [] {
        testsupport::PngSpec spec { kW, kH, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}, {}, {} };
        spec.rows.reserve(size_t(kW) * kH * 4);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                double const d = std::hypot(x - 600.0, y - 300.0);
                int r = x / 4, g = y / 3, b = int(d) % 256;
                if (d < 180)
                    r = 255 - r;
                int const grain = (x * 7 + y * 13) % 5;
                spec.rows.insert(spec.rows.end(), { uint8_t(r + grain), uint8_t(g + grain), uint8_t(b + grain), 255 });
            }
        }
        std::vector<uint8_t> bytes = testsupport::EncodePNG(spec);
        return std::string(bytes.begin(), bytes.end());
    }();
    return file;
}

// A chat window showing a 3-D room, its media served from loopback through a started cache.
class TextureBenchRoom {
public:
    TextureBenchRoom()
    {
        CwObj_Install();
        (void)CaInit(); // Ignored: a failure shows as a texture that never arrives.
        m_http.ServeFile("/media/wall.png", PictureFile(), 784111777);
        CwInfoHdl record = m_window.record();
        if (!record)
            return;
        std::snprintf((*record)->mediaBaseURL, sizeof (*record)->mediaBaseURL, "%s", m_http.Url("/media/").c_str());
        (*record)->roomFlags = 2;
        cwAdjustRoom((*record)->window);
        m_ready = (*record)->glContext != nullptr;
    }
    ~TextureBenchRoom()
    {
        CaTerminate();
        CwSet3DTable(nullptr);
    }

    CwInfoHdl record() const { return m_ready ? m_window.record() : nullptr; }

private:
    BenchChatWindow m_window { 512, 384 };
    testsupport::LocalHttp m_http;
    bool m_ready = false;
};

// The cache idles until the entry's colour picture is in.
bool WaitArrival(CwTextureRec* t)
{
    for (int i = 0; i < 5000 && !t->colourLoaded; ++i) {
        CaIdle();
        pollfd fd { CaWakeFd(), POLLIN, 0 };
        poll(&fd, 1, 1);
    }
    return t->colourLoaded;
}

void BM_TextureArrival(benchmark::State& state)
{
    TextureBenchRoom room;
    CwInfoHdl record = room.record();
    if (!record) {
        state.SkipWithError("no 3-D view");
        return;
    }
    // Fetched once: from then on the cache holds it and each entry is filled inside its request.
    CwTextureRec* first = nullptr;
    (void)cwObj_LoadTextureURL(record, "wall.png", nullptr, &first); // Ignored: checked by the wait.
    bool const arrived = WaitArrival(first);
    GLint w = 0, h = 0;
    if (arrived && first->glName) {
        (void)aglSetCurrentContext(static_cast<AGLContext>((*record)->glContext));
        glBindTexture(GL_TEXTURE_2D, first->glName);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    CwObj_ReleaseTexture(first);
    if (w != 512 || h != 256) {
        state.SkipWithError("the texture did not arrive at 512 x 256");
        return;
    }
    for (auto _ : state) {
        CwTextureRec* t = nullptr;
        (void)cwObj_LoadTextureURL(record, "wall.png", nullptr, &t); // Ignored: checked below.
        if (!t || !t->colourLoaded || !t->glName) {
            state.SkipWithError("the held picture was not delivered in its request");
            break;
        }
        CwObj_ReleaseTexture(t);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_TextureArrival)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngDecodeMipmaps(benchmark::State& state)
{
    TextureBenchRoom room;
    CwInfoHdl record = room.record();
    if (!record) {
        state.SkipWithError("no 3-D view");
        return;
    }
    std::string const& file = PictureFile();
    Handle data = NewHandle(Size(file.size()));
    std::memcpy(*data, file.data(), file.size());
    Rect const frame { 0, 0, kH, kW };
    GWorldPtr world = nullptr;
    if (NewGWorld(&world, 32, &frame, nullptr, nullptr, 0) != noErr) {
        DisposeHandle(data);
        state.SkipWithError("no world");
        return;
    }
    std::vector<uint8_t> texels(512 * 256 * 4, 0x80);
    (void)aglSetCurrentContext(static_cast<AGLContext>((*record)->glContext));
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    for (auto _ : state) {
        if (PNGRender(data, world) != noErr) {
            state.SkipWithError("the picture did not decode");
            break;
        }
        gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, 512, 256, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &name);
    DisposeGWorld(world);
    DisposeHandle(data);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_PngDecodeMipmaps)->Unit(benchmark::kMillisecond)->UseRealTime();

}
