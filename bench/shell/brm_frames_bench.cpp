// The program's frames and lists: one step of dragging a large document window in its own frame
// (regions, frame, recomposing the screen), against memcpy of the screen (BM_MemcpyScreen); 40
// visible rows of a 300-row list redrawn through the text-row definition, against the same rows
// drawn with EraseRect and DrawText alone.

#include "platform/backend/backend.h"
#include "platform/event/event.h"
#include "platform/list/list.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "platform/window/window.h"
#include "shell/brm_frames.h"
#include "shell/brm_list_defs.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Screen {
    Screen() { ok = platform::InitPlatform(platform::BackendKind::Headless, { { 1024, 768 } }) == noErr; }
    ~Screen() { platform::ShutdownPlatform(); }
    bool ok { false };
};

void BM_WindowDragStep(benchmark::State& state)
{
    Screen screen;
    WindowRef w = nullptr;
    Rect r { 100, 100, 600, 870 }; // 770 x 500
    WindowDefSpec def { kWindowDefProcPtr, brmWindowDef, 0 };
    if (!screen.ok
        || CreateCustomWindow(&def, kDocumentWindowClass, kWindowStandardDocumentAttributes, &r, &w) != noErr) {
        state.SkipWithError("no headless screen");
        return;
    }
    ShowWindow(w);
    SelectWindow(w);
    platform::FlushScreen();
    int16_t step = 0;
    for (auto _ : state) {
        step = int16_t(step ^ 1);
        MoveWindow(w, int16_t(100 + step), int16_t(100 + step), false);
        platform::FlushScreen();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 768 * 4);
}
BENCHMARK(BM_WindowDragStep);

constexpr int kRows = 300;
constexpr int16_t kRowHeight = 12;
constexpr int16_t kVisible = 40;

std::string RowText(int i)
{
    char text[64];
    std::snprintf(text, sizeof text, "Room %d: the garden behind the gallery", i);
    return text;
}

struct ListScreen {
    ListScreen()
    {
        Rect r { 40, 40, int16_t(40 + kRowHeight * kVisible), 440 };
        if (!screen.ok || CreateNewWindow(kDocumentWindowClass, 0, &r, &window) != noErr)
            return;
        ShowWindow(window);
        SetPortWindowPort(window);
        TextFont(applFont);
        TextSize(10);
        view = Rect { 0, 0, int16_t(kRowHeight * kVisible), 384 };
        ok = true;
    }
    ~ListScreen()
    {
        if (window)
            DisposeWindow(window);
    }
    Screen screen;
    WindowRef window { nullptr };
    Rect view {};
    bool ok { false };
};

void BM_ListUpdate(benchmark::State& state)
{
    ListScreen s;
    ListHandle list = nullptr;
    ListBounds bounds { 0, 0, kRows, 1 };
    ListDefSpec def { kListDefProcPtr, defListDefProc };
    if (!s.ok
        || CreateCustomList(&s.view, &bounds, Point { kRowHeight, 0 }, &def, s.window, true, false, false, true, &list)
            != noErr) {
        state.SkipWithError("no list");
        return;
    }
    LSetDrawingMode(false, list);
    for (int i = 0; i < kRows; ++i) {
        std::string t = RowText(i);
        LSetCell(t.data(), int16_t(t.size()), Cell { int16_t(i), 0 }, list);
    }
    LSetDrawingMode(true, list);
    LScroll(0, 100, list);
    for (auto _ : state)
        LUpdate(nullptr, list);
    state.SetItemsProcessed(int64_t(state.iterations()) * kVisible);
    LDispose(list);
}
BENCHMARK(BM_ListUpdate);

void BM_DrawTextRows(benchmark::State& state)
{
    ListScreen s;
    if (!s.ok) {
        state.SkipWithError("no headless screen");
        return;
    }
    std::vector<std::string> rows;
    for (int i = 100; i < 100 + kVisible; ++i)
        rows.push_back(RowText(i));
    FontInfo fi;
    GetFontInfo(&fi);
    for (auto _ : state) {
        for (int16_t i = 0; i < kVisible; ++i) {
            Rect cell { int16_t(i * kRowHeight), 0, int16_t((i + 1) * kRowHeight), 384 };
            EraseRect(&cell);
            MoveTo(0, int16_t(cell.top + fi.ascent));
            DrawText(rows[size_t(i)].data(), 0, int16_t(rows[size_t(i)].size()));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kVisible);
}
BENCHMARK(BM_DrawTextRows);

}
