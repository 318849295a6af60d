// The room editor against the test world and a loopback web server: opening and the world's
// settings, typed text applied to the live room, keys and focus, spot and state commands, chosen
// backgrounds, Save (the settings record, the uploaded description, the room read back), templates
// out and in, and the editor closing whenever the room's spots go.

#include "admin/re_editor.h"

#include "admin/ad_panel.h"

#include "chat/cw_connect.h"
#include "chat/cw_object.h"
#include "chat/cw_room.h"
#include "chat/cw_served_room.h"
#include "chat/cw_spots.h"
#include "chat/cw_users.h"
#include "platform/be_writer.h"
#include "platform/control/control.h"
#include "platform/cursor/cursor.h"
#include "platform/dialog/dialog.h"
#include "platform/files/file_write.h"
#include "platform/memory/memory.h"
#include "platform/text/text.h"
#include "platform/textedit/textedit.h"
#include "support/demo_rooms.h"
#include "support/world_occupants.h"
#include "support/world_roomedit.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>
#include <zlib.h>

using namespace testsupport;

namespace {

// Two rooms: 7 with a four-point door of three states (0, 1, 2), a spot without points and a
// model (shown when the room is seen in 3-D); 8 without spots.
char const* const kHall = "<roomdesc background=bg.png>\r"
                          "<spot id=3 poly=100,100:200,100:200,160:100,160 title=\"Door\">\r"
                          "<state id=0>\r</state>\r<state id=1>\r</state>\r<state id=2>\r</state>\r</spot>\r"
                          "<spot id=5 pasg=12>\r</spot>\r"
                          "<object src=chair.obj texture=oak.png center=1,0,-2.5 scale=0.5 model></object>\r"
                          "</roomdesc>\r";
char const* const kEmpty = "<roomdesc background=bg.png>\r</roomdesc>\r";

// The world's settings of room 7: flags 0x5 (the boxes of 0x1 and 0x4 unchecked).
std::vector<uint8_t> HallSettings(char const* fileName = "rm7.rmd")
{
    std::vector<uint8_t> p(kPrEditInfoSize, 0);
    platform::BeWriter w(p.data(), p.size());
    w.U16At(0, 7);
    w.U32At(4, 0x5);
    w.CStringAt(8, 577, "Hall");
    w.CStringAt(585, 1025, fileName);
    w.U16At(1610, 512);
    w.U16At(1612, 384);
    w.U16At(1614, 16);
    return p;
}

// Answers the file choosers as a user would. The save chooser takes the name it offers. The open
// chooser opens where the last choice was made: from whatever folder it shows, ".." or the next
// folder down, until it shows the wanted file's folder, then the file's name; one step each time
// the folder shown changes.
struct ChooserAnswerRec {
    HeadlessScreen* screen { nullptr };
    std::filesystem::path file;
    std::string actedIn;
    bool pending { false };
    int waitsSinceAnswer { 0 };
};
ChooserAnswerRec g_chooser;

void AnswerChooser()
{
    DialogRef d = platform::FrontModalDialog();
    constexpr uint16_t kScanReturn = 40;
    constexpr uint16_t kScanEscape = 41;
    // A chooser that refuses the answer is cancelled, so the test fails instead of waiting.
    if (d && !g_chooser.pending && ++g_chooser.waitsSinceAnswer == 2000)
        g_chooser.screen->Key(kScanEscape);
    if (!d || !g_chooser.pending)
        return;
    std::string const title = platform::FrontModalTitle();
    if (title == "Save") {
        g_chooser.pending = false;
        g_chooser.screen->Key(kScanReturn);
        return;
    }
    std::string const folder = d->items[4].text;
    if (title != "Open" || folder == g_chooser.actedIn)
        return;
    g_chooser.actedIn = folder;
    std::filesystem::path const dir = g_chooser.file.parent_path();
    std::filesystem::path const down = dir.lexically_relative(folder);
    std::string next = "..";
    if (down == ".") {
        next = g_chooser.file.filename().string();
        g_chooser.pending = false;
    } else if (!down.empty() && *down.begin() != "..") {
        next = down.begin()->string();
    }
    // Text comes in pieces of at most 31 bytes.
    for (size_t at = 0; at < next.size(); at += 31)
        g_chooser.screen->Text(next.substr(at, 31).c_str());
    g_chooser.screen->Key(kScanReturn);
}

class ReEditorTest : public CwServedRoomFixture {
protected:
    void SetUp() override
    {
        CwServedRoomFixture::SetUp();
        CrInstall();
        m_http.ServeFile("/media/rm7.rmd", kHall, 1700000000);
        m_http.ServeFile("/media/rm8.rmd", kEmpty, 1700000000);
        m_http.ServeFile("/media/bg.png", DemoGradientPNG(512, 384, 0x204080, 0x4080C0), 1700000000);
        m_world.ServeRooms({ WorldRoomRec { 7, 512, 384, "Hall", "rm7.rmd", 0 },
            WorldRoomRec { 8, 512, 384, "Empty", "rm8.rmd", 0 } });
        m_world.ServeUploads();
        m_world.SetMessageHook([this](TestWorld& w, size_t c, WorldMessageRec const& m) {
            if (m.code == PrCode("REIn") && m_answer)
                w.Send(PrCode("REIn"), m_settings, c);
        });
        ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
        ASSERT_TRUE(Run([&] { return (*m_record)->ownID != 0 && (*Room())->spots && (*Room())->backgroundDrawn; }));
        gCwActiveWin = m_window;
    }

    void GoToEmptyRoom()
    {
        m_world.SendRoom(WorldRoomRec { 8, 512, 384, "Empty", "rm8.rmd", 0 });
        ASSERT_TRUE(Run([&] { return (*m_record)->roomID == 8 && !(*Room())->spots && (*Room())->backgroundDrawn; }));
    }

    // Opens the editor and waits for the world's settings (when it answers).
    ReInfoRec* OpenEditor()
    {
        CwEditRoom(m_window);
        ReInfoRec* info = ReGetInfo((*m_record)->roomEditorWindow);
        if (info && m_answer) {
            EXPECT_TRUE(Run([&] { return IsControlActive(info->controls[kReSave]); }));
        }
        return info;
    }

    void Key(ReInfoRec* info, uint8_t ch)
    {
        EventRecord e {};
        e.what = keyDown;
        e.message = ch;
        Boolean handled = false;
        (void)reEvKeyDown(info->window, 0, &e, &handled);
    }
    // Puts text into field f and applies it as Tab does.
    void Enter(ReInfoRec* info, int16_t f, char const* text)
    {
        reSetFocus(info, f);
        admin::ReSetField(info, f, text);
        Key(info, 9);
    }
    void Settle() { (void)Run([] { return false; }, 300); }
    std::string Field(ReInfoRec* info, int f) { return admin::ReFieldText(info, f); }
    bool Enabled(ReInfoRec* info, int16_t ref) { return IsControlActive(info->controls[ref]); }

    std::vector<int> SpotIDs()
    {
        std::vector<int> ids;
        for (CwSpotRec* s = (*Room())->spots; s; s = s->next)
            ids.push_back(s->id);
        return ids;
    }
    static std::vector<int> StateIDs(CwSpotRec const* spot)
    {
        std::vector<int> ids;
        for (CwStateRec* s = spot->states; s; s = s->next)
            ids.push_back(s->id);
        return ids;
    }
    std::vector<WorldMessageRec> Got(uint32_t code)
    {
        std::vector<WorldMessageRec> out;
        for (auto const& m : m_world.Received(0))
            if (m.code == code)
                out.push_back(m);
        return out;
    }
    std::string TempFolder() const { return std::string(getenv("XDG_CACHE_HOME")) + "/brelm/temp"; }
    std::string WriteFile(std::string const& name, std::string const& body)
    {
        std::string path = std::string(getenv("HOME")) + "/" + name;
        std::ofstream(path, std::ios::binary) << body;
        return path;
    }
    FSSpec Spec(std::string const& path)
    {
        FSSpec spec {};
        EXPECT_EQ(platform::PathToSpec(path, &spec), noErr);
        return spec;
    }

    // The next chooser is answered with this file (the save chooser: with the name it offers).
    void Choose(std::string const& path)
    {
        g_chooser = ChooserAnswerRec { m_screen.get(), path, {}, true };
        platform::SetWaitHook(AnswerChooser);
    }

    bool m_answer { true };
    std::vector<uint8_t> m_settings { HallSettings() };
};

TEST_F(ReEditorTest, ARoomWithoutSpotsOpensWithOnlyNewSpotAndWaitsForTheSettings)
{
    GoToEmptyRoom();
    m_answer = false;
    ReInfoRec* info = OpenEditor();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(LRowCount(info->spotList), 0);
    EXPECT_EQ(info->selectedSpot, nullptr);
    for (int f = 7; f <= 20; ++f)
        EXPECT_FALSE(info->fields[f].flags & chat::kFieldEditable) << f;
    EXPECT_TRUE(Enabled(info, kReNewSpot));
    for (int16_t ref : { kReSave, kReExport, kReImport, kReDuplicateSpot, kReDeleteSpot, kReSpotScript, kReNewState })
        EXPECT_FALSE(Enabled(info, ref)) << ref;
    EXPECT_EQ(Field(info, 2), "bg.png");
    ASSERT_TRUE(Run([&] { return Got(PrCode("REIn")).size() == 1; }));

    m_world.Send(PrCode("REIn"), HallSettings());
    ASSERT_TRUE(Run([&] { return Enabled(info, kReSave); }));
    EXPECT_TRUE(Enabled(info, kReExport));
    EXPECT_TRUE(Enabled(info, kReImport));
    EXPECT_EQ(Field(info, 0), "Hall");
    EXPECT_EQ(Field(info, 1), "rm7.rmd");
    EXPECT_EQ(Field(info, 3), "7");
    EXPECT_EQ(Field(info, 4), "512");
    EXPECT_EQ(Field(info, 5), "384");
    EXPECT_EQ(Field(info, 6), "16");
    for (int b = 0; b <= 10; ++b)
        EXPECT_EQ(info->boxes[b]->state, (b == 1 || b == 4) ? kReBoxClear : kReBoxChecked) << "box " << b;
    // Tab from the last room field with nothing selected goes round to the first.
    reSetFocus(info, 6);
    Key(info, 9);
    EXPECT_EQ(info->currentField, 0);
}

// Every box's label shows whole: it fits the box's room as the window's own font measures it,
// and the room lies inside the window and clear of every other box, field, field label, list and
// button (a neighbour drawn later would erase or cover what sticks out).
TEST_F(ReEditorTest, EveryBoxLabelFitsItsRoomAndNothingCoversIt)
{
    ReInfoRec* info = OpenEditor();
    ASSERT_NE(info, nullptr);
    platform::PortSaver saver;
    SetPortWindowPort(info->window);
    auto width = [](std::string const& s) { return int(TextWidth(s.data(), 0, int16_t(s.size()))); };
    auto overlap = [](Rect const& a, Rect const& b) {
        return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    };
    Rect window;
    GetWindowPortBounds(info->window, &window);

    std::vector<std::pair<std::string, Rect>> others;
    for (int f = 0; f < kReFieldCount; ++f) {
        Rect frame = info->fields[f].frame;
        // The label ends 4 pixels left of the field; its engraved copy sits one more to the left.
        frame.left = int16_t(frame.left - 5 - width(admin::PanelIndString(2300, int16_t(f + 1))));
        others.emplace_back("field " + std::to_string(f), frame);
    }
    for (int c = 0; c < kReControlCount; ++c) {
        Rect r;
        if (info->controls[c] && GetControlBounds(info->controls[c], &r))
            others.emplace_back("control " + std::to_string(c), r);
    }
    for (ListHandle list : { info->spotList, info->stateList }) {
        Rect r = (*list)->rView;
        r.right = int16_t(r.right + 15); // Its scroll bar.
        others.emplace_back("list", r);
    }
    others.emplace_back("props strip", info->propsStrip);

    for (int b = 0; b < kReBoxCount; ++b) {
        SCOPED_TRACE("box " + std::to_string(b));
        Rect const room = admin::ReBoxRect(b);
        Rect icon;
        info->boxes[b]->GetBounds(&icon);
        std::string const label = admin::PanelIndString(2330, int16_t(b + 1));
        ASSERT_FALSE(label.empty());
        EXPECT_EQ(icon.left, room.left);
        EXPECT_EQ(icon.top, room.top);
        EXPECT_GE(room.bottom, icon.bottom);
        EXPECT_LE(icon.right - icon.left + 6 + width(label), room.right - room.left) << label;
        EXPECT_TRUE(room.left >= window.left && room.top >= window.top && room.right <= window.right
            && room.bottom <= window.bottom);
        // The frames drawn around the spot and state areas lie just outside each area, and its
        // dark ring runs along the area's own last column and row.
        for (Rect const& area : { info->spotArea, info->stateArea }) {
            bool const inside = room.left >= area.left && room.top >= area.top && room.right < area.right
                && room.bottom < area.bottom;
            Rect ring = area;
            InsetRect(&ring, -2, -2);
            EXPECT_TRUE(inside || !overlap(room, ring)) << "area frame";
        }
        for (int o = 0; o < kReBoxCount; ++o)
            EXPECT_TRUE(o == b || !overlap(room, admin::ReBoxRect(o))) << "box " << o;
        for (auto const& [name, r] : others)
            EXPECT_FALSE(overlap(room, r)) << name;
    }
}

TEST_F(ReEditorTest, TypedTextChangesTheLiveRoom)
{
    ReInfoRec* info = OpenEditor();
    ASSERT_NE(info, nullptr);
    CwSpotRec* door = (*Room())->spots;
    ASSERT_EQ(info->selectedSpot, door);
    EXPECT_EQ((*Room())->editedSpot, door);
    EXPECT_EQ(Field(info, 7), "3");
    EXPECT_EQ(Field(info, 9), "4");
    EXPECT_EQ(Field(info, 10), "Door");

    struct PointCase {
        char const* typed;
        char const* shown;
        std::vector<Point> points; // (v, h)
    } const points[] = {
        // Midpoints: between 0 and 1, then between the old 1 and 2, then the old 2 and 3.
        { "7", "7", { { 100, 100 }, { 100, 150 }, { 100, 200 }, { 130, 200 }, { 160, 200 }, { 160, 150 }, { 160, 100 } } },
        { "2", "3", { { 100, 100 }, { 100, 150 }, { 100, 200 } } },
        { "99", "50", {} },
    };
    for (auto const& c : points) {
        SCOPED_TRACE(c.typed);
        Enter(info, 9, c.typed);
        EXPECT_EQ(Field(info, 9), c.shown);
        EXPECT_EQ(door->pointCount, std::stoi(c.shown));
        for (size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_EQ(door->points[i].h, c.points[i].h) << i;
            EXPECT_EQ(door->points[i].v, c.points[i].v) << i;
        }
    }

    struct LinkCase {
        char const* typed;
        uint16_t dest;
        char const* url;
    } const links[] = { { "12", 12, "" }, { "", 0, "" }, { "12a", 0, "12a" } };
    for (auto const& c : links) {
        SCOPED_TRACE(c.typed);
        std::snprintf(door->linkURL, sizeof door->linkURL, "%s", "old");
        door->destRoom = 99;
        Enter(info, 8, c.typed);
        EXPECT_EQ(door->destRoom, c.dest);
        EXPECT_STREQ(door->linkURL, c.url);
    }

    // A spot without points takes the new spot's square before it grows.
    CwSpotRec* bare = door->next;
    ASSERT_EQ(bare->pointCount, 0);
    LSetSelect(false, Cell { 0, 0 }, info->spotList);
    LSetSelect(true, Cell { 1, 0 }, info->spotList);
    admin::ReClearSelection(info);
    reSelectSpot(info, 1);
    ASSERT_EQ(info->selectedSpot, bare);
    Enter(info, 9, "5");
    ASSERT_EQ(bare->pointCount, 5);
    Point const expected[5] = { { 10, 10 }, { 10, 25 }, { 10, 40 }, { 40, 40 }, { 40, 10 } };
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(bare->points[i].h == expected[i].h && bare->points[i].v == expected[i].v) << i;

    // Escape empties the field without touching the record; Tab then applies the empty text.
    reSetFocus(info, 10);
    Key(info, 27);
    EXPECT_EQ(Field(info, 10), "");
    EXPECT_STREQ(bare->title, "");
    std::snprintf(bare->title, sizeof bare->title, "%s", "Kept");
    reSetFocus(info, 10);
    Key(info, 27);
    EXPECT_STREQ(bare->title, "Kept");
    Key(info, 9);
    EXPECT_STREQ(bare->title, "");
    EXPECT_EQ(info->currentField, 11);
}

// Back in the chat window, the pointer tells what a drag would move: a point of the edited spot,
// or the spot.
TEST_F(ReEditorTest, TheCursorShowsTheEditedSpotsPointsAndBody)
{
    ReInfoRec* info = OpenEditor();
    ASSERT_NE(info, nullptr);
    SelectWindow(m_window);
    auto cursorAt = [&](int16_t h, int16_t v) {
        platform::PortSaver saver;
        SetPortWindowPort(m_window);
        Point global { int16_t((*m_record)->viewRect.top + v), int16_t((*m_record)->viewRect.left + h) };
        LocalToGlobal(&global);
        m_screen->MoveMouse(global);
        (void)chat::Heartbeat(m_window); // Ignored: the cursor is the answer.
        Cursor const& now = platform::CurrentCursor();
        for (int16_t id : { 133, 131 })
            if (std::memcmp(&now, *GetCursor(id), sizeof now) == 0)
                return int(id);
        return 0;
    };
    EXPECT_EQ(cursorAt(101, 99), 133);  // Near the first point.
    EXPECT_EQ(cursorAt(150, 130), 131); // Inside.
    EXPECT_EQ(cursorAt(300, 300), 0);   // Elsewhere in the room.
}

TEST_F(ReEditorTest, TheBackgroundFieldFetchesThePicture)
{
    m_http.ServeFile("/media/other.png", DemoGradientPNG(512, 384, 0xFF0000, 0xFF0000), 1700000000);
    ReInfoRec* info = OpenEditor();
    ASSERT_NE(info, nullptr);
    Enter(info, 2, "other.png");
    EXPECT_STREQ((*Room())->backgroundName, "other.png");
    ASSERT_TRUE(Run([&] { return m_http.RequestCount("/media/other.png") == 1 && (*Room())->backgroundDrawn; }));
    Redraw();
    uint32_t const pixel = ViewPixel(300, 300);
    EXPECT_GT((pixel >> 16) & 0xFF, 0x80u);
    EXPECT_EQ(pixel & 0xFFFF, 0u) << std::hex << pixel;
}

TEST_F(ReEditorTest, SpotAndStateCommands)
{
    GoToEmptyRoom();
    ReInfoRec* info = OpenEditor();
    ASSERT_NE(info, nullptr);
    reControlHit(info, kReNewSpot);
    ASSERT_EQ(SpotIDs(), std::vector<int>({ 1 }));
    CwSpotRec* first = (*Room())->spots;
    EXPECT_EQ(info->selectedSpot, first);
    ASSERT_EQ(first->pointCount, 4);
    Point const square[4] = { { 10, 10 }, { 10, 40 }, { 40, 40 }, { 40, 10 } };
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(first->points[i].h == square[i].h && first->points[i].v == square[i].v) << i;
    ASSERT_NE(first->region, nullptr);
    EXPECT_TRUE(PtInRgn(Point { 25, 25 }, first->region));
    // A box is checked while its bit is clear: a click sets the bit (lock, box 12), another clears it.
    EXPECT_EQ(info->boxes[12]->state, kReBoxChecked);
    reToggleBox(info, 12);
    EXPECT_EQ(first->flags, kCwSpotLock);
    EXPECT_EQ(info->boxes[12]->state, kReBoxClear);
    reToggleBox(info, 12);
    EXPECT_EQ(first->flags, 0u);

    // States: new ones after the selected one take its id + 1 and push equal ids up.
    reControlHit(info, kReNewState);
    EXPECT_EQ(StateIDs(first), std::vector<int>({ 0 }));
    reControlHit(info, kReNewState);
    reControlHit(info, kReNewState);
    ASSERT_EQ(StateIDs(first), std::vector<int>({ 0, 1, 2 }));
    LSetSelect(false, Cell { 2, 0 }, info->stateList);
    LSetSelect(true, Cell { 0, 0 }, info->stateList);
    reSelectState(info, first, 0);
    reControlHit(info, kReNewState);
    EXPECT_EQ(StateIDs(first), std::vector<int>({ 0, 1, 2, 3 }));
    EXPECT_EQ(info->selectedState, first->states->next);
    // Only the ids that run on from the new one move: 0, 1, 5, 9 gives 0, 1, 2, 5, 9.
    first->states->next->next->id = 5;
    first->states->next->next->next->id = 9;
    LSetSelect(false, Cell { 1, 0 }, info->stateList);
    LSetSelect(true, Cell { 0, 0 }, info->stateList);
    reSelectState(info, first, 0);
    reControlHit(info, kReNewState);
    EXPECT_EQ(StateIDs(first), std::vector<int>({ 0, 1, 2, 5, 9 }));

    // Duplicate, then delete the original: the copy keeps its own states.
    first->states->propCount = 1;
    first->states->props = reinterpret_cast<PmPropID*>(NewPtrClear(sizeof(PmPropID)));
    LSetSelect(false, Cell { 1, 0 }, info->stateList);
    reControlHit(info, kReDuplicateSpot);
    ASSERT_EQ(SpotIDs(), std::vector<int>({ 1, 2 }));
    CwSpotRec* copy = first->next;
    EXPECT_EQ(info->selectedSpot, copy);
    EXPECT_EQ(StateIDs(copy), StateIDs(first));
    ASSERT_NE(copy->states->props, nullptr);
    EXPECT_NE(copy->states->props, first->states->props);
    LSetSelect(false, Cell { 1, 0 }, info->spotList);
    LSetSelect(true, Cell { 0, 0 }, info->spotList);
    admin::ReClearSelection(info);
    reSelectSpot(info, 0);
    reControlHit(info, kReDeleteSpot);
    ASSERT_EQ(SpotIDs(), std::vector<int>({ 2 }));
    EXPECT_EQ(info->selectedSpot, copy);
    EXPECT_EQ((*Room())->editedSpot, copy);
    EXPECT_EQ(copy->states->propCount, 1);

    // Deleting every state leaves none selected and the state fields empty.
    while (copy->states) {
        ASSERT_NE(info->selectedState, nullptr);
        reControlHit(info, kReDeleteState);
    }
    EXPECT_EQ(info->selectedState, nullptr);
    for (int f = 12; f <= 20; ++f) {
        EXPECT_EQ(Field(info, f), "") << f;
        EXPECT_FALSE(info->fields[f].flags & chat::kFieldEditable) << f;
    }
    reControlHit(info, kReDeleteSpot);
    EXPECT_TRUE(SpotIDs().empty());
    EXPECT_EQ(info->selectedSpot, nullptr);
    EXPECT_EQ((*Room())->editedSpot, nullptr);
}

TEST_F(ReEditorTest, ChosenBackgroundsShowTheirSizeAndOthersAreRefused)
{
    ReInfoRec* info = OpenEditor();
    ASSERT_NE(info, nullptr);
    struct Case {
        char const* name;
        std::string body;
        OSErr result;
        char const* width;
        char const* height;
    } const cases[] = {
        { "small.png", DemoGradientPNG(100, 50, 0, 0), noErr, "132", "132" },
        { "big.jpg", DemoLandscapeJPEG(640, 480), noErr, "640", "480" },
        { "text.png", "not a picture at all, only words", paramErr, "640", "480" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FSSpec file = Spec(WriteFile(c.name, c.body));
        EXPECT_EQ(reChooseBackgroundFile(info, &file), c.result);
        EXPECT_EQ(Field(info, 4), c.width);
        EXPECT_EQ(Field(info, 5), c.height);
    }
    EXPECT_EQ(Field(info, 2), "big.jpg");
    EXPECT_STREQ((*Room())->backgroundName, "big.jpg");
    EXPECT_TRUE(LogHas("Invalid graphics file"));
    EXPECT_TRUE(Enabled(info, kReUploadBackground));
    // The upload keeps the operator's own file.
    reControlHit(info, kReUploadBackground);
    ASSERT_TRUE(Run([&] { return m_world.Upload("big.jpg") && m_world.Upload("big.jpg")->complete; }));
    EXPECT_TRUE(std::filesystem::exists(std::string(getenv("HOME")) + "/big.jpg"));
}

struct SaveCase {
    char const* name;
    bool sent;
    bool packed;
};

TEST_F(ReEditorTest, SaveSendsTheSettingsThenUploadsTheRoomUnderItsName)
{
    SaveCase const cases[] = {
        { "rm7.rmd", true, false },
        { "rm7.rmz", true, true },
        { "rm7.RMZ", true, false },
        { "abcdefghijklmnopqrstuvwxyz012345", false, false }, // 32 characters
        { "../x", false, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ReInfoRec* info = OpenEditor();
        ASSERT_NE(info, nullptr);
        WindowRef editor = info->window;
        admin::ReSetField(info, 1, c.name);
        Enter(info, 10, "Front door");
        size_t settingsBefore = Got(PrCode("UpRm")).size();
        size_t uploadsBefore = Got(PrCode("sUpl")).size();
        std::string expected;
        ASSERT_EQ(chat::WriteRoomDesc(**Room(), nullptr, [&](std::string_view p) {
            expected.append(p);
            return noErr;
        }), noErr);
        if (!c.sent) {
            EXPECT_EQ(reSave(info), paramErr);
            EXPECT_EQ(ReGetInfo(editor), info) << "the editor stays open";
            Settle();
            EXPECT_EQ(Got(PrCode("UpRm")).size(), settingsBefore);
            EXPECT_EQ(Got(PrCode("sUpl")).size(), uploadsBefore);
            EXPECT_TRUE(LogHas("saving room"));
            ReClose(editor);
            continue;
        }
        // Clicked, with the editor's port current: the upload's reset closes the editor, and the
        // port left current is one that still exists.
        SetPortWindowPort(editor);
        reControlHit(info, kReSave);
        EXPECT_EQ(ReGetInfo(editor), nullptr) << "the upload's reset closes the editor";
        GrafPtr port = nullptr;
        GetPort(&port);
        EXPECT_EQ(port, GetWindowPort(m_window));
        EXPECT_EQ((*m_record)->roomEditorWindow, nullptr);
        ASSERT_TRUE(Run([&] { return m_world.Upload(c.name) && m_world.Upload(c.name)->complete
                                  && Got(PrCode("UpRm")).size() == settingsBefore + 1 && !(*m_record)->uploads; }));
        std::vector<uint8_t> record(kPrCreateRmSize, 0);
        platform::BeWriter w(record.data(), record.size());
        w.U16At(0, 7);
        w.U32At(4, 0x5);
        w.CStringAt(8, 65, "Hall");
        w.CStringAt(73, 512, c.name);
        w.U16At(586, 512);
        w.U16At(588, 384);
        w.U16At(590, 16);
        std::vector<uint8_t> const sent = Got(PrCode("UpRm")).back().payload;
        ASSERT_GE(sent.size(), record.size()); // The frame pads it.
        for (size_t i = 0; i < record.size(); ++i)
            ASSERT_EQ(sent[i], record[i]) << "byte " << i;
        std::vector<uint8_t> const& data = m_world.Upload(c.name)->data;
        std::string body(data.begin(), data.end());
        if (c.packed) {
            ASSERT_GE(body.size(), 8u);
            EXPECT_EQ(body.substr(0, 4), "rmz ");
            uint32_t length = uint32_t(uint8_t(body[4])) << 24 | uint32_t(uint8_t(body[5])) << 16
                | uint32_t(uint8_t(body[6])) << 8 | uint8_t(body[7]);
            ASSERT_EQ(length, expected.size());
            std::string plain(length, '\0');
            uLongf out = length;
            ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &out,
                          reinterpret_cast<Bytef const*>(body.data() + 8), uLong(body.size() - 8)),
                Z_OK);
            EXPECT_EQ(plain, expected);
        } else {
            EXPECT_EQ(body, expected);
        }
        EXPECT_NE(expected.find("title=\"Front door\""), std::string::npos);
        EXPECT_NE(expected.find("<object src=chair.obj texture=oak.png center=1,0,-2.5 scale=0.5 model></object>\r"),
            std::string::npos)
            << expected;
        EXPECT_TRUE(std::filesystem::is_empty(TempFolder())) << "the uploaded file goes";
        // The world tells of the new description: the room reads it back.
        m_http.ServeFile(std::string("/media/") + c.name, body, 1700000100);
        m_world.SendFileChange(c.name);
        ASSERT_TRUE(Run([&] { return (*Room())->spots && std::strcmp((*Room())->spots->title, "Front door") == 0; }));
        ASSERT_NE((*Room())->objects, nullptr);
        EXPECT_STREQ((*Room())->objects->modelURL, "chair.obj");
        EXPECT_EQ((*Room())->objects->descCentre.z, -2.5f);
    }
    // Nothing was ever written outside the temporary folder.
    EXPECT_FALSE(std::filesystem::exists(std::string(getenv("XDG_CACHE_HOME")) + "/brelm/x"));
}

// The world sends nobody again for a room read again after Save: whoever stood in it, the one who
// saved too, is still there with the new description.
TEST_F(ReEditorTest, SavingKeepsTheRoomsPeopleForEveryoneInIt)
{
    WorldRoomEdit edits({ WorldRoomRec { 7, 512, 384, "Hall", "rm7.rmd", 0 },
        WorldRoomRec { 8, 512, 384, "Empty", "rm8.rmd", 0 } });
    WorldOccupants people(m_world);
    m_world.SetMessageHook([&](TestWorld& w, size_t c, WorldMessageRec const& m) {
        edits.OnMessage(w, c, m);
        people.OnMessage(w, c, m);
    });
    WindowRef otherWindow = Open();
    ASSERT_NE(otherWindow, nullptr);
    CwInfoHdl other = chat::RecordOf(otherWindow);
    ASSERT_EQ(CwOpenConnection(otherWindow, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
    gCwActiveWin = m_window;
    bool otherRuns = true;
    auto both = [&](auto pred) {
        return Run([&] {
            people.Step();
            edits.Step(m_world, [&](std::string const& name, std::string const& body) {
                m_http.ServeFile("/media/" + name, body, 1700000200);
            });
            if (otherRuns)
                (void)chat::Heartbeat(otherWindow); // Ignored: checked through its effects.
            return pred();
        });
    };
    auto together = [&] {
        return (*m_record)->roomUsers == 2 && (*other)->roomUsers == 2 && (*m_record)->ownUser && (*other)->ownUser
            && chat::FindUser(m_record, (*other)->ownID) && chat::FindUser(other, (*m_record)->ownID);
    };
    auto titled = [](CwInfoHdl r) {
        CwRoomRec** room = (*r)->room;
        return (*room)->backgroundDrawn && (*room)->spots && std::strcmp((*room)->spots->title, "Front door") == 0;
    };
    ASSERT_TRUE(both([&] { return together() && (*other)->room && (*(*other)->room)->backgroundDrawn; }));

    ReInfoRec* info = OpenEditor();
    ASSERT_NE(info, nullptr);
    Enter(info, 10, "Front door");
    // The two windows share this process's cache, which serves one forced reload of a file at a
    // time: the other window reads its news once the saver has read the room again.
    otherRuns = false;
    reControlHit(info, kReSave);
    ASSERT_TRUE(both([&] { return titled(m_record); })) << ::testing::PrintToString(LogLines(m_window));
    otherRuns = true;
    ASSERT_TRUE(both([&] { return titled(other); })) << ::testing::PrintToString(LogLines(otherWindow));
    EXPECT_TRUE(together());
    // Each sees the other's avatar drawn in the room read again.
    for (CwInfoHdl r : { m_record, other }) {
        CwInfoHdl them = r == m_record ? other : m_record;
        CwUserRec const* seen = chat::FindUser(r, (*them)->ownID);
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(seen->position.h, (*them)->ownUser->position.h);
        EXPECT_EQ(seen->position.v, (*them)->ownUser->position.v);
    }
}

TEST_F(ReEditorTest, ExportedTemplatesImportWithTheirSize)
{
    ReInfoRec* info = OpenEditor();
    ASSERT_NE(info, nullptr);
    Enter(info, 10, "Exported");
    admin::ReSetField(info, 4, "600");
    admin::ReSetField(info, 5, "400");
    std::string const path = std::string(getenv("HOME")) + "/hall.rmt";
    WriteFile("hall.rmt", "the old template");
    ASSERT_EQ(reExportFile(info, path.c_str()), noErr);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(platform::ReadFileBounded(path, 1 << 20, &bytes), noErr);
    std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.rfind("<roomdesc background=bg.png width=600 height=400>\r", 0), 0u) << text;

    // Another room's editor takes it: its spots go, the template's come with the size.
    ReClose(info->window);
    GoToEmptyRoom();
    info = OpenEditor();
    ASSERT_NE(info, nullptr);
    reControlHit(info, kReNewSpot);
    FSSpec file = Spec(path);
    ASSERT_EQ(reImportFile(info, &file), noErr);
    EXPECT_EQ(SpotIDs(), std::vector<int>({ 3, 5 }));
    EXPECT_EQ(LRowCount(info->spotList), 2);
    EXPECT_EQ(info->selectedSpot, (*Room())->spots);
    EXPECT_STREQ((*Room())->spots->title, "Exported");
    EXPECT_EQ((*m_record)->roomWidth, 600);
    EXPECT_EQ(Field(info, 4), "600");
    EXPECT_EQ(Field(info, 5), "400");

    // A file that is no description changes nothing the editor shows.
    FSSpec bad = Spec(WriteFile("bad.rmt", "nothing here"));
    EXPECT_NE(reImportFile(info, &bad), noErr);
    EXPECT_EQ(ReGetInfo((*m_record)->roomEditorWindow), info);
    EXPECT_EQ(info->selectedSpot, nullptr);
    EXPECT_EQ(info->selectedState, nullptr);
}

// Export and Import through the choosers: the template written is the room as the editor has
// it, and another room that imports it writes back the same bytes.
TEST_F(ReEditorTest, ExportAndImportGoThroughTheChoosersAndReadBackTheSame)
{
    ReInfoRec* info = OpenEditor();
    ASSERT_NE(info, nullptr);
    Enter(info, 10, "Exported");
    std::string const home = getenv("HOME");
    std::string const path = home + "/Hall.rmt"; // The save chooser offers the room's name.
    ASSERT_FALSE(std::filesystem::exists(path));
    Choose(path);
    reControlHit(info, kReExport);
    EXPECT_FALSE(g_chooser.pending);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(platform::ReadFileBounded(path, 1 << 20, &bytes), noErr);
    std::string const exported(bytes.begin(), bytes.end());
    PrCl_CreateRmRec create {};
    create.width = 512;
    create.height = 384;
    std::string expected;
    ASSERT_EQ(chat::WriteRoomDesc(**Room(), &create, [&](std::string_view p) {
        expected.append(p);
        return noErr;
    }), noErr);
    EXPECT_EQ(exported, expected);
    EXPECT_NE(exported.find("title=\"Exported\""), std::string::npos);

    // The open chooser starts wherever the last choice was made; the answer walks to the file.
    ReClose(info->window);
    GoToEmptyRoom();
    info = OpenEditor();
    ASSERT_NE(info, nullptr);
    Choose(path);
    reControlHit(info, kReImport);
    EXPECT_FALSE(g_chooser.pending);
    EXPECT_EQ(SpotIDs(), std::vector<int>({ 3, 5 }));
    std::string again;
    ASSERT_EQ(chat::WriteRoomDesc(**Room(), &create, [&](std::string_view p) {
        again.append(p);
        return noErr;
    }), noErr);
    EXPECT_EQ(again, exported);
}

// A picture and a sound chosen for a state go up whole, each under its name.
TEST_F(ReEditorTest, AStatesChosenPictureAndSoundUploadWhole)
{
    ReInfoRec* info = OpenEditor();
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->selectedState, nullptr);
    CwStateRec* state = info->selectedState;
    // Both larger than one segment of the upload.
    std::string picture = DemoGradientPNG(300, 200, 0x102030, 0xF0E0D0);
    ASSERT_GT(picture.size(), 1024u);
    std::string sound(5000, '\0');
    for (size_t i = 0; i < sound.size(); ++i)
        sound[i] = char(i * 7 + i / 251);
    struct Case {
        char const* name;
        std::string const* body;
        int16_t choose;
        int16_t upload;
        int16_t field;
    } const cases[] = {
        { "door open.png", &picture, kReChooseStatePicture, kReUploadStatePicture, 13 },
        { "creak.wav", &sound, kReChooseStateSound, kReUploadStateSound, 16 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Enabled(info, c.upload));
        Choose(WriteFile(c.name, *c.body));
        reControlHit(info, c.choose);
        EXPECT_FALSE(g_chooser.pending);
        EXPECT_EQ(Field(info, c.field), c.name);
        ASSERT_TRUE(Enabled(info, c.upload));
        reControlHit(info, c.upload);
        ASSERT_TRUE(Run([&] { return m_world.Upload(c.name) && m_world.Upload(c.name)->complete; }));
        std::vector<uint8_t> const& got = m_world.Upload(c.name)->data;
        EXPECT_TRUE(std::string(got.begin(), got.end()) == *c.body) << got.size() << " bytes of " << c.body->size();
    }
    EXPECT_STREQ(state->pictureURL, "door open.png");
    EXPECT_STREQ(state->soundURL, "creak.wav");
}

// Whatever takes the spots away closes the editor first (run under the address sanitizer).
TEST_F(ReEditorTest, TheEditorClosesWhenTheSpotsGo)
{
    struct Case {
        char const* what;
        std::function<void()> clear;
    } const cases[] = {
        { "the description changed", [&] { m_world.SendFileChange("rm7.rmd"); } },
        { "a room change", [&] { m_world.SendRoom(WorldRoomRec { 8, 512, 384, "Empty", "rm8.rmd", 0 }); } },
        { "a lost connection", [&] { (void)CwKillConnection(m_record); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        ReInfoRec* info = OpenEditor();
        ASSERT_NE(info, nullptr);
        WindowRef editor = info->window;
        GrafPtr port = nullptr;
        GetPort(&port);
        ASSERT_NE(port, GetWindowPort(editor)) << "open";
        reControlHit(info, kReNewState);
        GetPort(&port);
        ASSERT_NE(port, GetWindowPort(editor)) << "new state";
        c.clear();
        ASSERT_TRUE(Run([&] { return (*m_record)->roomEditorWindow == nullptr; }));
        EXPECT_EQ(ReGetInfo(editor), nullptr);
        EXPECT_EQ((*Room())->editedSpot, nullptr);
        Settle();
        if (!(*m_record)->connection)
            break;
        if ((*m_record)->roomID != 7) {
            m_world.SendRoom(WorldRoomRec { 7, 512, 384, "Hall", "rm7.rmd", 0 });
            ASSERT_TRUE(Run([&] { return (*m_record)->roomID == 7 && (*Room())->spots; }));
        }
    }
}

}
