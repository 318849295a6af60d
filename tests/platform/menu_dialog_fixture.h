/*
 * Feeds scripted mouse and key events to a headless platform and assembles in memory the binary
 * resources that dialogs and menus are read from. Input passes through Inject, which fails the
 * running test when the backend refuses an event. The Put helpers append high-byte-first fields to
 * a byte vector; Ditl lays out an item list with them, its bytes can be added to a ResTable, and
 * Build serialises that table. The fixtures start the platform before a test and stop it
 * afterwards, so input and windows belong between the two.
 */
#pragma once
// Shared by the menu and dialog tests: a headless screen, injected input, and a small resource
// table made in the test.

#include "platform/backend/backend.h"
#include "platform/control/control.h"
#include "platform/window/window.h"
#include "platform/resource/resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace menutest {

// A refused event is a fatal failure, but ASSERT_TRUE returns only from this function, so Click
// and Key still send their second event.
inline void Inject(platform::InputKind kind, Point where = {}, uint16_t scancode = 0, uint16_t mods = 0, char const* text = nullptr)
{
    platform::InputRec in;
    in.kind = kind;
    in.where = where;
    in.scancode = scancode;
    in.mods = mods;
    // Text too long for the record is cut, and snprintf keeps the terminating zero.
    if (text)
        snprintf(in.text, sizeof in.text, "%s", text);
    ASSERT_TRUE(platform::HeadlessInject(in));
}

inline void Click(Point where)
{
    Inject(platform::InputKind::MouseDown, where);
    Inject(platform::InputKind::MouseUp, where);
}

inline void Key(uint16_t scancode, uint16_t mods = 0) { Inject(platform::InputKind::KeyDown, {}, scancode, mods); Inject(platform::InputKind::KeyUp, {}, scancode, mods); }
inline void Type(char const* text) { Inject(platform::InputKind::Text, {}, 0, 0, text); }

constexpr uint16_t kScanReturn = 40;
constexpr uint16_t kScanEscape = 41;
constexpr uint16_t kScanQ = 20;

// A compiled resource table: 'BRSC', version 1, count, then 20-byte entries and the data.
class ResTable {
public:
    void Add(char const (&type)[5], int16_t id, std::vector<uint8_t> data) { m_res.push_back({ FourCC(type), id, std::move(data) }); }
    // The returned reference is to m_bytes, so a later Build overwrites what an earlier caller
    // still holds.
    std::vector<uint8_t> const& Build()
    {
        auto u32 = [](std::vector<uint8_t>& v, uint32_t x) { for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s)); };
        m_bytes.clear();
        u32(m_bytes, platform::kResourceTableMagic);
        m_bytes.insert(m_bytes.end(), { 0, 1, 0, 0 });
        u32(m_bytes, uint32_t(m_res.size()));
        // Data starts after the header and all entries: with two resources the first offset is 12
        // + 40 = 52.
        uint32_t data = uint32_t(12 + 20 * m_res.size());
        for (auto const& r : m_res) {
            u32(m_bytes, r.type);
            m_bytes.insert(m_bytes.end(), { uint8_t(uint16_t(r.id) >> 8), uint8_t(r.id), 0, 0 });
            u32(m_bytes, 0);
            u32(m_bytes, data);
            u32(m_bytes, uint32_t(r.data.size()));
            data += uint32_t(r.data.size());
        }
        // The data must follow in entry order, because the offsets above were summed in that
        // order.
        for (auto const& r : m_res)
            m_bytes.insert(m_bytes.end(), r.data.begin(), r.data.end());
        return m_bytes;
    }

private:
    struct Res {
        ResType type;
        int16_t id;
        std::vector<uint8_t> data;
    };
    std::vector<Res> m_res;
    std::vector<uint8_t> m_bytes;
};

// Byte helpers for toolbox layouts.
inline void Put16(std::vector<uint8_t>& v, int16_t x) { v.push_back(uint8_t(uint16_t(x) >> 8)); v.push_back(uint8_t(x)); }
inline void PutRect(std::vector<uint8_t>& v, int16_t t, int16_t l, int16_t b, int16_t r) { Put16(v, t); Put16(v, l); Put16(v, b); Put16(v, r); }
// The length takes one byte, so s may hold at most 255 characters.
inline void PutPStr(std::vector<uint8_t>& v, std::string const& s) { v.push_back(uint8_t(s.size())); v.insert(v.end(), s.begin(), s.end()); }

struct DitlItem {
    uint8_t type;
    Rect r;
    std::string text;
};
inline std::vector<uint8_t> Ditl(std::vector<DitlItem> const& items)
{
    std::vector<uint8_t> v;
    // The count is stored less one: three items give 2, an empty list gives -1.
    Put16(v, int16_t(items.size() - 1));
    for (auto const& it : items) {
        v.insert(v.end(), { 0, 0, 0, 0 });
        PutRect(v, it.r.top, it.r.left, it.r.bottom, it.r.right);
        v.push_back(it.type);
        PutPStr(v, it.text);
        // Type and length make two bytes, so only an odd text would leave the next item at an odd
        // offset.
        if (it.text.size() & 1)
            v.push_back(0);
    }
    return v;
}

class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(platform::InitPlatform(platform::BackendKind::Headless, { { 640, 480 } }), noErr); }
    void TearDown() override { platform::ShutdownPlatform(); }
};

// The headless platform with one shown document window at content (global), its port current;
// its controls and the window go at the end.
class HeadlessWindowTest : public HeadlessTest {
protected:
    void OpenWindow(Rect content)
    {
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &content, &m_window), noErr);
        ShowWindow(m_window);
        SetPortWindowPort(m_window);
        m_origin = { content.top, content.left };
    }
    // m_window stays null when the test opened none. The base TearDown comes last because the
    // calls before it need the running platform.
    void TearDown() override
    {
        if (m_window) {
            KillControls(m_window);
            DisposeWindow(m_window);
        }
        HeadlessTest::TearDown();
    }
    // With the content at top 40, left 60, local {5, 10} becomes global {45, 70}.
    Point Global(Point local) const { return { int16_t(local.v + m_origin.v), int16_t(local.h + m_origin.h) }; }

    WindowRef m_window = nullptr;
    Point m_origin {};
};

}
