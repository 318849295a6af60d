// An OBJ model of 200,000 vertices (with as many texture coordinates and normals) and 400,000
// triangles, made here. Reading it to its mesh sits beside one pass over the same text calling
// from_chars on every number and keeping nothing: the reader should stay within twice that.
// Compiling the mesh into a display list sits beside a list of the same glNormal3f, glTexCoord2f
// and glVertex3f calls from flat arrays: the builder should stay within 1.3 times that.

#include "room3d/cw_models.h"
#include "room3d/cw_models_load.h"

#include "platform/gl/agl.h"

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// GL in software with four threads, as the view's benchmark runs it, unless the environment
// says otherwise. Before the first GL call, which starts EGL.
[[maybe_unused]] bool const g_softwareGl = [] {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    setenv("LP_NUM_THREADS", "4", 0);
    return true;
}();

constexpr int kColumns = 500, kRows = 400; // 200,000 vertices.
constexpr int kFaces = 400'000;

std::string const& ModelText()
{
    static std::string const text = [] {
        std::string t;
        t.reserve(32'000'000); // Within the 32 MiB a world's model may have.
        char line[256];
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                int const n = std::snprintf(line, sizeof line, "v %.1f %.2f %.1f\nvt %.2f %.2f\nvn 0 1 %.2f\n",
                    c * 0.1, (r * 7 + c * 3) % 50 * 0.013, r * -0.1, c / double(kColumns), r / double(kRows),
                    (c % 10) * 0.01);
                t.append(line, size_t(n));
            }
        }
        int const cells = (kColumns - 1) * (kRows - 1);
        for (int i = 0; i < kFaces / 2; ++i) {
            int const cell = i % cells;
            int const a = cell / (kColumns - 1) * kColumns + cell % (kColumns - 1) + 1;
            int const b = a + 1, c = a + kColumns, d = c + 1;
            int const n = std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\nf %d/%d/%d %d/%d/%d %d/%d/%d\n", a,
                a, a, b, b, b, d, d, d, a, a, a, d, d, d, c, c, c);
            t.append(line, size_t(n));
        }
        return t;
    }();
    return text;
}

void BM_ObjParse(benchmark::State& state)
{
    std::string const& text = ModelText();
    for (auto _ : state) {
        room3d::ModelTreeRec tree;
        room3d::ModelErrorRec const e = room3d::ReadOBJ(text, 1, &tree);
        if (e.code != noErr || tree.parts.size() != 1 || tree.parts[0].faces.size() != size_t(kFaces)) {
            std::string const why = std::string("the model was not read whole: ") + (e.text ? e.text : "")
                + ", " + std::to_string(text.size()) + " bytes";
            state.SkipWithError(why.c_str());
            return;
        }
        benchmark::DoNotOptimize(tree.parts.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ObjParse)->Unit(benchmark::kMillisecond);

void BM_ObjScanFromChars(benchmark::State& state)
{
    std::string const& text = ModelText();
    for (auto _ : state) {
        float sum = 0;
        char const* p = text.data();
        char const* const end = p + text.size();
        while (p < end) {
            char const c = *p;
            if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
                float value = 0;
                auto const [next, ec] = std::from_chars(p, end, value);
                sum += value;
                p = ec == std::errc() ? next : p + 1;
            } else {
                ++p;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ObjScanFromChars)->Unit(benchmark::kMillisecond);

void BM_ObjBuild(benchmark::State& state)
{
    room3d::ModelTreeRec tree;
    if (room3d::ReadOBJ(ModelText(), 1, &tree).code != noErr || !platform::GlMakeRootCurrent()) {
        state.SkipWithError("no model or no GL");
        return;
    }
    for (auto _ : state) {
        CwObjRec object {};
        object.scale = 1;
        cwObj_buildPolylist(nullptr, tree, tree.parts[0], &object);
        glFinish();
        if (!object.displayList) {
            state.SkipWithError("no list");
            return;
        }
        state.PauseTiming();
        glDeleteLists(object.displayList, 1);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFaces);
}
BENCHMARK(BM_ObjBuild)->Unit(benchmark::kMillisecond);

void BM_PlainList(benchmark::State& state)
{
    room3d::ModelTreeRec tree;
    if (room3d::ReadOBJ(ModelText(), 1, &tree).code != noErr || !platform::GlMakeRootCurrent()) {
        state.SkipWithError("no model or no GL");
        return;
    }
    // The same calls, unrolled into flat arrays beforehand.
    std::vector<float> normals, texCoords, vertices;
    room3d::ModelTablesRec const& t = tree.tables[0];
    for (room3d::ModelFaceRec const& f : tree.parts[0].faces) {
        for (int k = 0; k < 3; ++k) {
            normals.insert(normals.end(), &t.normals[f.n[k] * 3], &t.normals[f.n[k] * 3] + 3);
            texCoords.insert(texCoords.end(), &t.texCoords[f.t[k] * 2], &t.texCoords[f.t[k] * 2] + 2);
            vertices.insert(vertices.end(), &t.vertices[f.v[k] * 3], &t.vertices[f.v[k] * 3] + 3);
        }
    }
    size_t const count = vertices.size() / 3;
    for (auto _ : state) {
        GLuint const list = glGenLists(1);
        glNewList(list, GL_COMPILE);
        glBegin(GL_TRIANGLES);
        for (size_t i = 0; i < count; ++i) {
            glNormal3f(normals[i * 3], normals[i * 3 + 1], normals[i * 3 + 2]);
            glTexCoord2f(texCoords[i * 2], texCoords[i * 2 + 1]);
            glVertex3f(vertices[i * 3], vertices[i * 3 + 1], vertices[i * 3 + 2]);
        }
        glEnd();
        glEndList();
        glFinish();
        state.PauseTiming();
        glDeleteLists(list, 1);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFaces);
}
BENCHMARK(BM_PlainList)->Unit(benchmark::kMillisecond);

}
