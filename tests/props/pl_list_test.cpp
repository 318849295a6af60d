// The prop list and the prop offer on the headless screen, with a chat window connected to the
// test world, the real prop store in a temporary home and the loopback prop server.

#include "chat/cw_fixture.h"

#include "chat/cw_proplist.h"
#include "chat/cw_props.h"
#include "chat/cw_users.h"
#include "net/ca_cache.h"
#include "platform/control/control.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/textedit/textedit.h"
#include "props/pe_editor.h"
#include "props/pl_list.h"
#include "props/pm_store.h"
#include "shell/ma_prefs.h"
#include "support/cache_pump.h"
#include "support/demo_props.h"
#include "support/local_http.h"
#include "support/world_gift.h"
#include "support/world_occupants.h"

#include <cstring>
#include <fstream>

namespace {

using testsupport::DemoPropRec;
using testsupport::DemoSolidProp;
using testsupport::WorldCode;
using testsupport::WorldPutU16;
using testsupport::WorldPutU32;
using Bytes = std::vector<uint8_t>;

PmPropID IdOf(DemoPropRec const& p)
{
    PmPropID id;
    std::memcpy(id.creator, p.creator, sizeof id.creator);
    id.created = p.created;
    return id;
}

// 'Plst' and 'GPrp' share their layout: user, count, pad, 60-byte references.
Bytes PropList(uint32_t user, std::vector<std::pair<PmPropID, std::string>> const& refs, int declared = -1)
{
    Bytes out;
    WorldPutU32(out, user);
    WorldPutU16(out, uint16_t(declared < 0 ? int(refs.size()) : declared));
    WorldPutU16(out, 0);
    for (auto const& [id, name] : refs) {
        for (uint32_t w : id.creator)
            WorldPutU32(out, w);
        WorldPutU32(out, id.created);
        WorldPutU32(out, 1);
        Bytes field(36, 0);
        std::memcpy(field.data(), name.data(), std::min<size_t>(name.size(), 35));
        out.insert(out.end(), field.begin(), field.end());
    }
    return out;
}

TEST(PlLayout, SizesAndRows)
{
    struct Case {
        char const* name;
        int16_t width, height;
        int16_t fitWidth, fitHeight;
    };
    Case const kCases[] = {
        { "400 square", 400, 400, 358, 399 },
        { "300 wide", 300, 400, 263, 399 },
        { "too small", 10, 10, 263, 338 },
        { "one column more", 187 + 4 * 57 + 56, 57 * 9 + 10, 187 + 4 * 57, 57 * 9 },
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        Point fit = props::PlFitSize(c.width, c.height);
        EXPECT_EQ(fit.h, c.fitWidth);
        EXPECT_EQ(fit.v, c.fitHeight);
    }

    // 358 wide: the preview from 190, three columns of 57 before it.
    props::PlLayoutRec l = props::PlLayout(358, 399, 10);
    EXPECT_EQ(l.previewRect.left, 190);
    EXPECT_EQ(l.previewRect.right, 350);
    EXPECT_EQ(l.previewRect.top, 148);
    EXPECT_EQ(l.previewRect.bottom, 308);
    EXPECT_EQ(l.columns, 3);
    EXPECT_EQ(l.rows, 7);
    EXPECT_EQ(l.totalRows, 4); // 10 props in 3 columns.
    EXPECT_EQ(l.scrollMax, 0);
    EXPECT_EQ(props::PlLayout(358, 114, 10).scrollMax, 2);
    EXPECT_EQ(props::PlLayout(358, 399, 0).totalRows, 0);
    EXPECT_EQ(props::PlLayout(358, 399, 22).totalRows, 8);
}

class PlListTest : public CwFixture {
protected:
    void SetUp() override
    {
        CwFixture::SetUp();
        maPrefs = new PrefsCls();
        maPrefs->settings.propListPos = Point { 60, 700 };
        maPrefs->settings.propListSize = Point { 399, 358 };
        ASSERT_TRUE(m_world.ok());
        ASSERT_TRUE(m_http.Ok());
        ASSERT_EQ(CaInit(), noErr);
        ASSERT_EQ(PmInit(), noErr);
        m_window = Open();
        ASSERT_NE(m_window, nullptr);
        m_record = chat::RecordOf(m_window);
        ASSERT_EQ(Connect(m_window, m_world, true), noErr);
        (*m_record)->ownID = 1;
        std::snprintf((*m_record)->propBaseURL, sizeof (*m_record)->propBaseURL, "%s", m_http.Url("/props/").c_str());
        gCwActiveWin = m_window;
        CwOpenLog(m_window);
        Pass();
    }

    void TearDown() override
    {
        CwFixture::TearDown();
        PmTerminate();
        CaTerminate();
        delete maPrefs;
        maPrefs = nullptr;
    }

    void Pass(int n = 20)
    {
        for (int i = 0; i < n; ++i) {
            m_world.Poll();
            CaIdle();
            (void)chat::Heartbeat(m_window);
            EventRecord e;
            for (int k = 0; k < 50 && GetNextEvent(everyEvent, &e); ++k) {
                Boolean handled = false;
                (void)gWinTracking->ProcessEvent(&e, &handled);
            }
        }
    }

    void Deliver(char const (&code)[5], Bytes const& payload)
    {
        m_world.Send(WorldCode(code), payload);
        Pass();
    }

    void EnterSelf()
    {
        Deliver("RmEn", testsupport::WorldUserRecord(1, 200, 200, "me", 0, 0, 0xFFFFFF, 0));
    }

    PmPropID Store(DemoPropRec const& p)
    {
        Bytes bytes = testsupport::DemoPropRecord(p);
        Handle h = NewHandle(Size(bytes.size()));
        std::memcpy(*h, bytes.data(), bytes.size());
        EXPECT_EQ(PmPropToHost(h), noErr);
        EXPECT_EQ(PmNewProp(h, false), noErr);
        DisposeHandle(h);
        return IdOf(p);
    }

    static Point Global(WindowRef window, Point local)
    {
        platform::PortSaver saver;
        SetPortWindowPort(window);
        LocalToGlobal(&local);
        return local;
    }

    WindowRef OpenList()
    {
        for (ControlRef c : (*m_record)->iconButtons) {
            if (!c || GetControlReference(c) != kCwPropsButton)
                continue;
            Rect r;
            GetControlBounds(c, &r);
            m_screen->Click(Global(m_window, Point { int16_t(r.top + 8), int16_t(r.left + 8) }));
            Pass(2);
            return (*m_record)->propListWindow;
        }
        ADD_FAILURE() << "no props button";
        return nullptr;
    }

    Point CellCentre(WindowRef list, int index)
    {
        props::PlInfoHdl r = props::PlRecordOf(list);
        int const columns = (*r)->columns;
        return Point { int16_t((index / columns - (*r)->scrollValue) * 57 + 28), int16_t(index % columns * 57 + 28) };
    }

    // A click in the grid at a chosen time (ticks), through the window's own handler.
    void ClickCell(WindowRef list, int index, UInt32 when)
    {
        EventRecord e {};
        e.what = mouseDown;
        e.when = when;
        e.where = Global(list, CellCentre(list, index));
        Boolean handled = false;
        auto* funcs = reinterpret_cast<WinFuncRec*>(*gWinTracking->GetWindowFuncs(list));
        (void)funcs->evMouseDown(list, inContent, &e, &handled);
    }

    ControlRef Button(WindowRef window, SRefCon ref)
    {
        for (ControlRef c : platform::WindowControls(window))
            if (GetControlReference(c) == ref)
                return c;
        return nullptr;
    }

    void ClickControl(ControlRef c)
    {
        Rect r;
        GetControlBounds(c, &r);
        Point g = Global(GetControlOwner(c), Point { int16_t((r.top + r.bottom) / 2), int16_t((r.left + r.right) / 2) });
        m_screen->Click(g);
        Pass(2);
    }

    // Every 'Plst' the client sent since the last call: the worn identifiers.
    std::vector<std::vector<uint32_t>> SentLists()
    {
        Pass();
        std::vector<std::vector<uint32_t>> out;
        auto const& all = m_world.Received();
        for (size_t i = m_seen; i < all.size(); ++i) {
            if (all[i].code != WorldCode("Plst"))
                continue;
            auto const& p = all[i].payload;
            std::vector<uint32_t> created;
            size_t const n = size_t((p[0] << 8) | p[1]);
            for (size_t k = 0; k < n; ++k) {
                size_t const at = 4 + 24 * k + 16;
                created.push_back(uint32_t(p[at] << 24 | p[at + 1] << 16 | p[at + 2] << 8 | p[at + 3]));
            }
            out.push_back(created);
        }
        m_seen = all.size();
        return out;
    }

    testsupport::TestWorld m_world;
    testsupport::LocalHttp m_http;
    WindowRef m_window = nullptr;
    CwInfoHdl m_record = nullptr;
    size_t m_seen = 0;
};

TEST_F(PlListTest, PropsButtonOpensOneListShowingTheStore)
{
    Store(DemoSolidProp(7, 0, 0, 160, 160, 0xFFFF0000));
    WindowRef list = OpenList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(OpenList(), list); // Pressed again: the same list, to the front.
    Rect port;
    GetWindowPortBounds(list, &port);
    EXPECT_EQ(port.right - port.left, 358);
    EXPECT_EQ(port.bottom - port.top, 399);
    // The newest prop is first: its thumbnail (a red square filling the cell) in cell 0, and the
    // preview at full size, since it is selected.
    EXPECT_EQ(HeadlessScreen::WindowPixel(list, 28, 28) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(HeadlessScreen::WindowPixel(list, 270, 228) & 0xFFFFFF, 0xFF0000u);
    // Built-in props follow the store's own: the second cell is no longer the background.
    EXPECT_GT(PmNumFaves(), 1);

    props::PlClose(list);
    EXPECT_EQ((*m_record)->propListWindow, nullptr); // The chat window was told.
}

TEST_F(PlListTest, DoubleClickWearsThenTakesOff)
{
    PmPropID hat = Store(DemoSolidProp(11, 40, 10, 60, 30, 0xFF2040A0, 2));
    EnterSelf();
    WindowRef list = OpenList();
    ASSERT_NE(list, nullptr);
    SentLists();

    ClickCell(list, 1, 1000); // Selects the second prop only.
    EXPECT_EQ((*props::PlRecordOf(list))->selected, 1u);
    ClickCell(list, 0, 2000);
    EXPECT_EQ((*props::PlRecordOf(list))->selected, 0u);
    EXPECT_TRUE(SentLists().empty());

    ClickCell(list, 0, 2000 + GetDblTime()); // Within the double-click time: worn.
    auto lists = SentLists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0], std::vector<uint32_t> { hat.created });

    ClickCell(list, 0, 9000);  // Long after: a single click.
    EXPECT_TRUE(SentLists().empty());
    ClickCell(list, 0, 9001);  // And a double click takes it off again.
    lists = SentLists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_TRUE(lists[0].empty());

    // A click past the last prop changes nothing and sends nothing.
    int const count = PmNumFaves();
    props::PlInfoHdl r = props::PlRecordOf(list);
    ASSERT_LT(count, (*r)->rows * (*r)->columns);
    ClickCell(list, count, 20000);
    ClickCell(list, count, 20001);
    EXPECT_EQ((*r)->selected, 0u);
    EXPECT_TRUE(SentLists().empty());
    EXPECT_EQ(props::PlIndexAt(r, Point { 10, int16_t((*r)->grid.right + 5) }), -1);
}

TEST_F(PlListTest, RoomEditorListTogglesThroughItsOwnCalls)
{
    Store(DemoSolidProp(12, 0, 0, 20, 20, 0xFF00FF00));
    static std::vector<int> toggled;
    static int closed = 0;
    toggled.clear();
    closed = 0;
    props::PlOwnerCallsRec calls {};
    calls.toggle = [](WindowRef, int index) -> OSErr { toggled.push_back(index); return noErr; };
    calls.closed = [](WindowRef) { ++closed; };
    props::PlSetEditorCalls(calls);
    EnterSelf();
    SentLists();
    WindowRef list = props::PlOpen(m_window, true);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Button(list, props::kPlTakeOffButton), nullptr); // No Take Off All for the room editor.
    ClickCell(list, 0, 100);
    ClickCell(list, 0, 101);
    EXPECT_EQ(toggled, std::vector<int> { 0 });
    EXPECT_TRUE(SentLists().empty()); // Nothing worn.
    props::PlClose(list);
    EXPECT_EQ(closed, 1);
    props::PlSetEditorCalls({});
}

TEST_F(PlListTest, DeleteAndTakeOffAll)
{
    PmPropID a = Store(DemoSolidProp(21, 0, 0, 20, 20, 0xFF0000FF));
    PmPropID b = Store(DemoSolidProp(22, 0, 0, 20, 20, 0xFFFFFF00));
    EnterSelf();
    ASSERT_EQ(CwPrp_DonProp(m_window, a), noErr);
    WindowRef list = OpenList();
    ASSERT_NE(list, nullptr);
    ControlRef del = Button(list, props::kPlDeleteButton);
    ControlRef edit = Button(list, props::kPlEditButton);
    ControlRef fresh = Button(list, props::kPlNewButton);
    ASSERT_NE(del, nullptr);
    EXPECT_TRUE(IsControlActive(edit));  // Prop 0 has a file: it can be edited.
    EXPECT_TRUE(IsControlActive(fresh));
    EXPECT_TRUE(IsControlActive(del));   // And deleted.

    int const before = PmNumFaves();
    ClickControl(del);                   // Deletes b, the newest, at once.
    EXPECT_EQ(PmNumFaves(), before - 1);
    EXPECT_FALSE(PmHavePrp(b));
    EXPECT_TRUE(PmHavePrp(a));

    // A built-in prop cannot be deleted: its button is off, and a press does nothing.
    ClickCell(list, PmNumFaves() - 1, 500);
    EXPECT_FALSE(IsControlActive(del));
    EXPECT_FALSE(IsControlActive(edit)); // Saving it again would need a file.
    ClickControl(del);
    EXPECT_EQ(PmNumFaves(), before - 1);

    SentLists();
    ClickControl(Button(list, props::kPlTakeOffButton));
    auto lists = SentLists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_TRUE(lists[0].empty());
}

TEST_F(PlListTest, NewAndEditOpenEditorsThatGetUndoAndCloseWithTheList)
{
    Store(DemoSolidProp(31, 10, 10, 20, 20, 0xFF00FF00));
    WindowRef list = OpenList();
    ASSERT_NE(list, nullptr);
    props::PlInfoHdl r = props::PlRecordOf(list);
    ClickControl(Button(list, props::kPlNewButton));
    WindowRef fresh = (*r)->activeEditor;
    ASSERT_NE(props::PeRecordOf(fresh), nullptr);
    EXPECT_TRUE(IsControlActive(Button(list, props::kPlEditButton)));
    HideWindow(fresh); // Out of the way of the list's buttons.
    ClickControl(Button(list, props::kPlEditButton));
    WindowRef edited = (*r)->activeEditor;
    ASSERT_NE(edited, fresh);
    props::PeInfoHdl e = props::PeRecordOf(edited);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ((*e)->editing, 1);

    // Undo goes to the active editor: its stored prop's pixels go and come back.
    PixMapHandle mask = GetGWorldPixMap((*e)->mask);
    auto opacity = [&] { return uint8_t((**mask).baseAddr[15 * ((**mask).rowBytes & 0x3FFF) + 15]); };
    ASSERT_EQ(opacity(), 255);
    props::peUpdateUndo(e);
    props::peErase(e);
    props::PlUndo(list);
    mask = GetGWorldPixMap((*e)->mask);
    EXPECT_EQ(opacity(), 255);

    props::PlClose(list);
    EXPECT_EQ(props::PeRecordOf(fresh), nullptr);
    EXPECT_EQ(props::PeRecordOf(edited), nullptr);
}

// The list's editors float over the chat window: opening one, or clicking into it, leaves the chat
// window active and so its list shown. Only another document window taking over hides the list,
// until the chat window is active again.
TEST_F(PlListTest, TheListStaysShownWhileItsEditorIsInFront)
{
    WindowRef list = OpenList();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(IsWindowVisible(list));
    ClickControl(Button(list, props::kPlNewButton));
    WindowRef editor = (*props::PlRecordOf(list))->activeEditor;
    ASSERT_NE(props::PeRecordOf(editor), nullptr);
    EXPECT_TRUE(IsWindowVisible(editor));
    EXPECT_TRUE(IsWindowVisible(list));
    EXPECT_TRUE(IsWindowHilited(m_window));
    EXPECT_EQ(FrontNonFloatingWindow(), m_window);

    // A second editor; a click into the first makes it the one Paste and Undo reach again.
    ClickControl(Button(list, props::kPlNewButton));
    WindowRef second = (*props::PlRecordOf(list))->activeEditor;
    ASSERT_NE(second, editor);
    Rect port;
    GetWindowPortBounds(editor, &port);
    m_screen->Click(Global(editor, Point { int16_t(port.bottom - 5), int16_t(port.left + 5) }));
    Pass(2);
    EXPECT_EQ((*props::PlRecordOf(list))->activeEditor, editor);
    EXPECT_TRUE(IsWindowVisible(list));
    EXPECT_TRUE(IsWindowVisible(editor));
    EXPECT_TRUE(IsWindowVisible(second));

    WindowRef log = (*m_record)->logWindow;
    ASSERT_NE(log, nullptr);
    SelectWindow(log);
    Pass(2);
    EXPECT_FALSE(IsWindowVisible(list));
    SelectWindow(m_window);
    Pass(2);
    EXPECT_TRUE(IsWindowVisible(list));
}

TEST_F(PlListTest, DeletingTheLastSelectedPropSelectsTheFirst)
{
    // A store without built-ins: the index rewritten with the user's two props only, and the
    // built-ins marked as imported, so the last prop of the list has a file.
    Store(DemoSolidProp(31, 0, 0, 20, 20, 0xFF0000FF));
    Store(DemoSolidProp(32, 0, 0, 20, 20, 0xFF00FF00));
    uint16_t count = 0;
    PmIndexRec const* entries = props::PmLocalIndex(&count);
    std::vector<PmIndexRec> own;
    for (uint16_t i = 0; i < count; ++i)
        if (PmIsIdxMemPrp(i))
            own.push_back(entries[i]);
    ASSERT_EQ(own.size(), 2u);
    PmTerminate();
    Bytes idx;
    WorldPutU32(idx, uint32_t(own.size()));
    for (PmIndexRec const& e : own) {
        for (uint32_t w : e.id.creator)
            WorldPutU32(idx, w);
        WorldPutU32(idx, e.id.created);
        idx.insert(idx.end(), e.name, e.name + kPmNameField);
    }
    std::ofstream(m_home.Path("config/brelm/Props/props.idx"), std::ios::binary)
        .write(reinterpret_cast<char const*>(idx.data()), std::streamsize(idx.size()));
    maPrefs->settings.builtinPropsImported = 1;
    ASSERT_EQ(PmInit(), noErr);
    ASSERT_EQ(PmNumFaves(), 2);

    WindowRef list = OpenList();
    ASSERT_NE(list, nullptr);
    ClickCell(list, 1, 100);
    ASSERT_EQ((*props::PlRecordOf(list))->selected, 1u);
    ClickControl(Button(list, props::kPlDeleteButton));
    EXPECT_EQ(PmNumFaves(), 1);
    EXPECT_EQ((*props::PlRecordOf(list))->selected, 0u);
}

TEST_F(PlListTest, ScrollBarAndWheelMoveByRows)
{
    for (uint32_t i = 0; i < 40; ++i)
        Store(DemoSolidProp(100 + i, 0, 0, 160, 160, 0xFF000000 | (i * 6) << 16));
    WindowRef list = OpenList();
    ASSERT_NE(list, nullptr);
    props::PlInfoHdl r = props::PlRecordOf(list);
    ControlRef bar = (*r)->scrollBar;
    ASSERT_NE(bar, nullptr);
    int const max = GetControlMaximum(bar);
    EXPECT_EQ(max, (PmNumFaves() + 2) / 3 - 7);
    uint32_t const before = HeadlessScreen::WindowPixel(list, 28, 28);

    props::PlScrollBy(r, 1);
    EXPECT_EQ((*r)->scrollValue, 1);
    EXPECT_EQ(GetControlValue(bar), 1);
    // Row 1's first prop now shows in the top-left cell: prop 3, of red 0x3 * 6 ... newest first.
    uint32_t const third = HeadlessScreen::WindowPixel(list, 28, 28 + 57 * 0);
    EXPECT_NE(third, before);
    EXPECT_EQ(third & 0xFFFFFF, uint32_t((39 - 3) * 6) << 16);

    props::PlScrollBy(r, 1000); // Kept within the range.
    EXPECT_EQ((*r)->scrollValue, max);
    // The wheel, as the tracker hands it over: up by two rows; the other axis does nothing.
    auto* funcs = reinterpret_cast<WinFuncRec*>(*gWinTracking->GetWindowFuncs(list));
    Boolean handled = false;
    EXPECT_EQ(funcs->scrollWheel(list, Point { 100, 100 }, kEventMouseWheelAxisY, 2, &handled), noErr);
    EXPECT_TRUE(handled);
    EXPECT_EQ((*r)->scrollValue, max - 2);
    EXPECT_EQ(funcs->scrollWheel(list, Point { 100, 100 }, kEventMouseWheelAxisX, 2, &handled), noErr);
    EXPECT_EQ((*r)->scrollValue, max - 2);
    props::PlScrollBy(r, -1000);
    EXPECT_EQ((*r)->scrollValue, 0);
    EXPECT_EQ(HeadlessScreen::WindowPixel(list, 28, 28), before);
}

TEST_F(PlListTest, AStoredPropRefreshesTheOpenList)
{
    WindowRef list = OpenList();
    ASSERT_NE(list, nullptr);
    int const before = PmNumFaves();
    // Another user's prop, held from the prop server, stored as the props button does.
    DemoPropRec p = DemoSolidProp(41, 0, 0, 160, 160, 0xFF00C0C0);
    Bytes bytes = testsupport::DemoPropRecord(p);
    m_http.ServeFile("/props/p41.prp", std::string(bytes.begin(), bytes.end()), 1700000000);
    Deliver("RmEn", testsupport::WorldUserRecord(2, 100, 100, "other", 0, 0, 0xFFFFFF, 0));
    Deliver("Plst", PropList(2, { { IdOf(p), "p41.prp" } }));
    ASSERT_TRUE(testsupport::PumpCacheUntil([&] { m_world.Poll(); return chat::HeldProp(IdOf(p)) != nullptr; }));
    ASSERT_EQ(chat::StorePropInChest(m_record, IdOf(p)), noErr);
    EXPECT_EQ(PmNumFaves(), before + 1);
    EXPECT_EQ(props::PlLayout(358, 399, PmNumFaves()).totalRows, (PmNumFaves() + 2) / 3);
    EXPECT_EQ(HeadlessScreen::WindowPixel(list, 28, 28) & 0xFFFFFF, 0x00C0C0u); // Drawn at once.
}

TEST_F(PlListTest, ClosingTheChatWindowClosesListAndOffers)
{
    WindowRef list = OpenList();
    ASSERT_NE(list, nullptr);
    Deliver("GPrp", PropList(2, { { IdOf(DemoSolidProp(5, 0, 0, 8, 8, 0xFF000000)), "any.prp" } }));
    Point at;
    ASSERT_TRUE(platform::FindButtonByTitle("Accept", &at));
    (void)CwClose(m_window);
    EXPECT_EQ(props::PlRecordOf(list), nullptr);
    EXPECT_FALSE(platform::FindButtonByTitle("Accept", &at));
}

TEST_F(PlListTest, PasteTakesClipboardTextIntoTheEntry)
{
    ScrapRef scrap = nullptr;
    ASSERT_EQ(ClearCurrentScrap(), noErr);
    ASSERT_EQ(GetCurrentScrap(&scrap), noErr);
    ASSERT_EQ(PutScrapFlavor(scrap, FourCC("TEXT"), 0, 5, "hello"), noErr);
    ASSERT_EQ(CwPaste(m_window), noErr);
    TEHandle te = (*m_record)->entry;
    ASSERT_NE(te, nullptr);
    EXPECT_EQ(std::string(*(*te)->hText, size_t((*te)->teLength)), "hello");
    // Without text the list takes Paste and Undo (for its editor): nothing changes, nothing fails.
    ASSERT_EQ(ClearCurrentScrap(), noErr);
    ASSERT_NE(OpenList(), nullptr);
    EXPECT_EQ(CwPaste(m_window), noErr);
    EXPECT_EQ(CwUndo(m_window), noErr);
    EXPECT_EQ(std::string(*(*te)->hText, size_t((*te)->teLength)), "hello");
    EXPECT_EQ(CwPaste(nullptr), paramErr);
}

// ---- Offers -----------------------------------------------------------------------------------

class PaOfferTest : public PlListTest {
protected:
    // A prop another user wears, fetched from the prop server: held, not in the store.
    PmPropID Held(DemoPropRec const& p, std::string const& name)
    {
        Bytes bytes = testsupport::DemoPropRecord(p);
        m_http.ServeFile("/props/" + name, std::string(bytes.begin(), bytes.end()), 1700000000);
        m_refs.push_back({ IdOf(p), name });
        Deliver("Plst", PropList(2, m_refs));
        EXPECT_TRUE(testsupport::PumpCacheUntil([&] { m_world.Poll(); return chat::HeldProp(IdOf(p)) != nullptr; }));
        return IdOf(p);
    }

    void SetUp() override
    {
        PlListTest::SetUp();
        Deliver("RmEn", testsupport::WorldUserRecord(2, 100, 100, "giver", 0, 0, 0xFFFFFF, 0));
    }

    WindowRef Offer()
    {
        Point centre;
        ControlRef accept = nullptr;
        if (!platform::FindButtonByTitle("Accept", &centre, &accept))
            return nullptr;
        return GetControlOwner(accept);
    }

    std::vector<std::pair<PmPropID, std::string>> m_refs;
};

TEST_F(PaOfferTest, AcceptStoresHeldPropsSkippingBoundOnesAndRefreshesTheList)
{
    PmPropID scarf = Held(DemoSolidProp(51, 10, 100, 140, 30, 0xFFC02020), "scarf.prp");
    DemoPropRec bound = DemoSolidProp(52, 0, 0, 20, 20, 0xFF102030, 4);
    bound.ownerHash = 0x1234;
    PmPropID owned = Held(bound, "owned.prp");
    PmPropID loose = Held(DemoSolidProp(53, 0, 0, 20, 20, 0xFF203040, 4), "unowned.prp"); // No owner, logged out.
    PmPropID unknown = IdOf(DemoSolidProp(54, 0, 0, 20, 20, 0xFF000000));
    WindowRef list = OpenList();
    ASSERT_NE(list, nullptr);
    int const before = PmNumFaves();

    Deliver("GPrp", PropList(2, { { scarf, "scarf.prp" }, { owned, "owned.prp" }, { loose, "unowned.prp" },
                                   { unknown, "nothing.prp" } }));
    WindowRef offer = Offer();
    ASSERT_NE(offer, nullptr);
    props::PaInfoHdl r = props::PaRecordOf(offer);
    ASSERT_NE(r, nullptr);
    // The held scarf shows in the preview at its own place; nothing was fetched for the unknown one.
    Rect preview = (*r)->previewRect;
    EXPECT_EQ(HeadlessScreen::WindowPixel(offer, int16_t(preview.left + 20), int16_t(preview.top + 110)) & 0xFFFFFF,
        0xC02020u);
    EXPECT_EQ(m_http.RequestCount("/props/nothing.prp"), 0u);

    ClickControl((*r)->accept);
    EXPECT_EQ(props::PaRecordOf(offer), nullptr); // Closed.
    EXPECT_TRUE(PmHavePrp(scarf));
    EXPECT_FALSE(PmHavePrp(owned));
    EXPECT_FALSE(PmHavePrp(loose));
    EXPECT_FALSE(PmHavePrp(unknown));
    EXPECT_EQ(PmNumFaves(), before + 1);
    EXPECT_EQ(HeadlessScreen::WindowPixel(list, 28, 40) & 0xFFFFFF, 0xC02020u); // The list shows it first.

    // Offered again: held already, so not stored a second time under a new identifier.
    Deliver("GPrp", PropList(2, { { scarf, "scarf.prp" } }));
    ASSERT_NE(Offer(), nullptr);
    EXPECT_EQ(props::PaAccept(Offer()), 0);
    EXPECT_EQ(PmNumFaves(), before + 1);
}

TEST_F(PaOfferTest, AcceptSelectsTheAcceptedPropAndTheSelectionFollowsItsProp)
{
    for (uint32_t i = 0; i < 40; ++i)
        Store(DemoSolidProp(200 + i, 0, 0, 160, 160, 0xFF000000 | (i * 6) << 16));
    PmPropID scarf = Held(DemoSolidProp(81, 10, 100, 140, 30, 0xFFC02020), "scarf.prp");
    WindowRef list = OpenList();
    ASSERT_NE(list, nullptr);
    props::PlInfoHdl r = props::PlRecordOf(list);
    auto selectedID = [&] {
        uint16_t count = 0;
        PmIndexRec const* entries = props::PmLocalIndex(&count);
        EXPECT_LT((*r)->selected, count);
        return (*r)->selected < count ? entries[(*r)->selected].id : PmPropID {};
    };
    ClickCell(list, 4, 100);
    props::PlScrollBy(r, 1000);
    ASSERT_GT((*r)->scrollValue, 0);

    // Accepted: the scarf, first in the list, is selected, scrolled into view and previewed.
    Deliver("GPrp", PropList(2, { { scarf, "scarf.prp" } }));
    ASSERT_NE(Offer(), nullptr);
    ClickControl((*props::PaRecordOf(Offer()))->accept);
    EXPECT_EQ((*r)->selected, 0u);
    EXPECT_EQ(selectedID(), scarf);
    EXPECT_EQ((*r)->scrollValue, 0);
    EXPECT_EQ(GetControlValue((*r)->scrollBar), 0);
    Rect preview = (*r)->previewRect;
    EXPECT_EQ(HeadlessScreen::WindowPixel(list, int16_t(preview.left + 20), int16_t(preview.top + 110)) & 0xFFFFFF,
        0xC02020u);
    EXPECT_EQ(HeadlessScreen::WindowPixel(list, 28, 40) & 0xFFFFFF, 0xC02020u);

    // A prop stored before the selection, and one deleted before it, leave it on its prop.
    ClickCell(list, 5, 1000);
    PmPropID const chosen = selectedID();
    Store(DemoSolidProp(300, 0, 0, 160, 160, 0xFF00FF00));
    props::PlUpdateList(list);
    EXPECT_EQ((*r)->selected, 6u);
    EXPECT_EQ(selectedID(), chosen);
    ASSERT_EQ(PmDelete(0), noErr);
    ASSERT_EQ(PmDelete(0), noErr);
    props::PlUpdateList(list);
    EXPECT_EQ((*r)->selected, 4u);
    EXPECT_EQ(selectedID(), chosen);
    // The selected prop itself deleted elsewhere: its place stays selected, a prop of the list.
    ASSERT_EQ(PmDelete(4), noErr);
    props::PlUpdateList(list);
    EXPECT_EQ((*r)->selected, 4u);
    EXPECT_NE(selectedID(), chosen);
}

TEST_F(PaOfferTest, DeclineStoresNothingAndShortOffersAreIgnored)
{
    PmPropID scarf = Held(DemoSolidProp(61, 10, 100, 140, 30, 0xFFC02020), "scarf.prp");
    int const before = PmNumFaves();
    Deliver("GPrp", PropList(2, { { scarf, "scarf.prp" } }));
    WindowRef offer = Offer();
    ASSERT_NE(offer, nullptr);
    ClickControl((*props::PaRecordOf(offer))->decline);
    EXPECT_EQ(Offer(), nullptr);
    EXPECT_EQ(PmNumFaves(), before);

    // A count past the payload, a payload shorter than its header, and an offer of nothing: no
    // offer window at all.
    Bytes big = PropList(2, { { scarf, "scarf.prp" } }, 3);
    Deliver("GPrp", big);
    EXPECT_EQ(Offer(), nullptr);
    Deliver("GPrp", Bytes { 0, 0, 0, 2, 0 });
    EXPECT_EQ(Offer(), nullptr);
    Deliver("GPrp", PropList(2, {}));
    EXPECT_EQ(Offer(), nullptr);
    EXPECT_EQ(PmNumFaves(), before);
}


TEST_F(PaOfferTest, TheDemoBotGivesItsScarfToWhoeverSaysGift)
{
    DemoPropRec scarfProp = DemoSolidProp(71, 10, 100, 140, 30, 0xFFC02020);
    PmPropID scarf = Held(scarfProp, "scarf.prp");
    testsupport::WorldPropRefRec ref;
    for (int i = 0; i < 5; ++i) {
        uint32_t w = i < 4 ? scarf.creator[i] : scarf.created;
        for (int b = 0; b < 4; ++b)
            ref.id[size_t(4 * i + b)] = uint8_t(w >> (24 - 8 * b));
    }
    ref.version = 1;
    ref.fileName = "scarf.prp";
    testsupport::WorldGift gift(2, { ref });
    m_world.SetMessageHook([&gift](testsupport::TestWorld& w, size_t client, testsupport::WorldMessageRec const& m) {
        gift.OnMessage(w, client, m);
    });
    WindowRef list = OpenList();
    ASSERT_NE(list, nullptr);

    auto say = [&](std::string const& text) {
        Bytes line(1, uint8_t(text.size()));
        line.insert(line.end(), text.begin(), text.end());
        return cwSendChat(m_record, line.data());
    };
    ASSERT_EQ(say("hello"), noErr);
    Pass();
    EXPECT_EQ(Offer(), nullptr);
    ASSERT_EQ(say("A GIFT please"), noErr);
    Pass();
    WindowRef offer = Offer();
    ASSERT_NE(offer, nullptr);
    ClickControl((*props::PaRecordOf(offer))->accept);
    EXPECT_TRUE(PmHavePrp(scarf));
    EXPECT_EQ(HeadlessScreen::WindowPixel(list, 28, 40) & 0xFFFFFF, 0xC02020u);
}

}
