// One frame of a busy 3-D room (sky, a textured terrain window of 86 by 86 cells, 20 textured
// boxes, 10 users' cards and the band), read back into a 1024 by 768 window, beside the same
// context's clear and read-back alone: the frame should stay within a few read-backs.

#include "chat/chat_window_bench.h"

#include "chat/cw_object.h"
#include "chat/cw_room3d.h"
#include "chat/cw_users.h"
#include "room3d/cw_obj.h"
#include "room3d/cw_terrain.h"
#include "room3d/cw_view.h"

#include <GL/glu.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A busy 3-D room in the bench window, its view set up; everything freed with the window.
// GL in software with four threads, as on the machines the goals were set for, unless the
// environment says otherwise. Before the first GL call, which starts EGL.
[[maybe_unused]] bool const g_softwareGl = [] {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    setenv("LP_NUM_THREADS", "4", 0);
    return true;
}();

class Bench3DRoom {
public:
    Bench3DRoom()
    {
        CwObj_Install();
        CwInfoHdl record = m_window.record();
        if (!record)
            return;
        (*record)->roomFlags = 2;
        cwAdjustRoom((*record)->window);
        if (!(*record)->glContext)
            return;
        CwRoomRec** room = (*record)->room;
        (void)room3d::MakeSky(room); // Ignored: checked below.
        // A grass-like texture, as an arrived picture would leave it.
        (void)aglSetCurrentContext(static_cast<AGLContext>((*record)->glContext));
        std::vector<uint8_t> texels(64 * 64 * 4);
        for (size_t i = 0; i < texels.size(); i += 4) {
            texels[i] = uint8_t(40 + i % 31);
            texels[i + 1] = uint8_t(140 + i % 53);
            texels[i + 2] = 40;
            texels[i + 3] = 255;
        }
        glGenTextures(1, &m_texture.glName);
        glBindTexture(GL_TEXTURE_2D, m_texture.glName);
        gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        m_texture.colourLoaded = 1;
        // Rolling ground, 87 by 87 vertices 100 apart around the eye.
        std::string text = "q 87,87,100,100\n";
        for (int c = 0; c < 87; ++c) {
            text += "c ";
            for (int r = 0; r < 87; ++r) {
                char value[16];
                std::snprintf(value, sizeof value, "%s%d", r ? "," : "", int(300 + 250 * std::sin(c / 7.0) * std::cos(r / 9.0)));
                text += value;
            }
            text += "\n";
        }
        auto* ground = new CwGroundPlainCls;
        (void)ground->memparse(text.data(), text.size()); // Ignored: checked through built.
        ground->texture = &m_texture;
        (*room)->groundPlain = ground;
        float const y = ground->getElevation(0, -12) + kCwEyeHeight;
        (*record)->cameraPos[1] = y;
        for (int i = 0; i < 20; ++i) {
            auto* box = reinterpret_cast<CwObjRec*>(NewPtrClear(sizeof(CwObjRec)));
            box->position = { float(-20 + 2 * i), y, float(-20 - 3 * (i % 5)) };
            box->box = { { -1, -1, -1 }, { 1, 1, 1 } };
            CwObj_BuildCube(&box->displayList, box->position, CwVectorRec { 2, 2, 2 }, 1, 1);
            box->texture = &m_texture;
            (void)CwObj_Add(room, box); // Always noErr.
        }
        for (uint32_t id = 1; id <= 10; ++id) {
            uint8_t const name[] = "\4Card";
            if (cwAddUser(record, 100 + id, Point { 100, 100 }, name, 0, 0x808080, 0, 0) != noErr)
                continue;
        }
        int i = 0;
        for (CwUserRec* u = (*record)->usersHead; u; u = u->next, ++i) {
            u->pos3D[0] = float(-9 + 2 * i);
            u->pos3D[1] = y - kCwEyeHeight;
            u->pos3D[2] = -16;
            u->glTexture = m_texture.glName;
        }
        m_ready = ground->built && (*room)->skyDome;
    }
    ~Bench3DRoom()
    {
        if (CwInfoHdl record = m_window.record()) {
            // The texture is the bench's own, not the shared list's.
            if (CwRoomRec** room = (*record)->room) {
                for (CwObjRec* o = (*room)->objects; o; o = o->next)
                    o->texture = nullptr;
                if ((*room)->groundPlain)
                    (*room)->groundPlain->texture = nullptr;
            }
            if (m_texture.glName && (*record)->glContext) {
                (void)aglSetCurrentContext(static_cast<AGLContext>((*record)->glContext));
                glDeleteTextures(1, &m_texture.glName);
            }
        }
        CwSet3DTable(nullptr);
    }

    CwInfoHdl record() const { return m_ready ? m_window.record() : nullptr; }

private:
    BenchChatWindow m_window { 512, 384 };
    CwTextureRec m_texture {};
    bool m_ready = false;
};

void BM_Frame3D(benchmark::State& state)
{
    Bench3DRoom room;
    CwInfoHdl record = room.record();
    if (!record) {
        state.SkipWithError("no 3-D view");
        return;
    }
    // The first frames compile the renderer's state variants: not what a room costs a frame.
    for (int i = 0; i < 5; ++i)
        cwDrawGL(record);
    for (auto _ : state)
        cwDrawGL(record);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Frame3D)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ClearReadBack(benchmark::State& state)
{
    Bench3DRoom room;
    CwInfoHdl record = room.record();
    if (!record) {
        state.SkipWithError("no 3-D view");
        return;
    }
    auto context = static_cast<AGLContext>((*record)->glContext);
    (void)aglSetCurrentContext(context);
    for (int i = 0; i < 5; ++i) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        aglSwapBuffers(context);
    }
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        aglSwapBuffers(context);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ClearReadBack)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}
