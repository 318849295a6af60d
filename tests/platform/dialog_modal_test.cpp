// Alerts, modal dialogs, edit text, check boxes and the save-file chooser, driven by injected input
// and by the headless script's calls.

#include "platform/control/control.h"
#include "platform/cursor/cursor.h"
#include "platform/dialog/dialog.h"
#include "platform/event/event.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "tests/platform/menu_dialog_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace menutest;

namespace {

// Runs alerts, dialogs, controls and file choosers from start to finish inside one blocking call.
// Input reaches that call in two ways: keys and clicks queued beforehand, or a wait hook that runs
// while the call waits and answers from there. The fixture builds the dialog resources in memory
// and opens them as a resource file, then closes it and removes the hook afterwards. Hooks report
// through globals, which a test must clear before it installs the hook. PStr turns a
// length-prefixed string into a std::string so that text can be compared.
std::string PStr(Str255 s) { return std::string(reinterpret_cast<char*>(s + 1), s[0]); }

class DialogTest : public HeadlessTest {
protected:
    // The base fixture is set up first; the resources are then added to the table, built into one
    // block of bytes and opened together. Derived fixtures must call this before they add their
    // own state.
    void SetUp() override
    {
        HeadlessTest::SetUp();
        std::vector<uint8_t> alrt;
        PutRect(alrt, 100, 100, 220, 440);
        Put16(alrt, 10500);
        Put16(alrt, 0);
        m_table.Add("ALRT", 10500, alrt);
        m_table.Add("DITL", 10500, Ditl({
            { kButtonDialogItem, { 85, 250, 105, 330 }, "OK" },
            { kStaticTextDialogItem | itemDisable, { 15, 60, 75, 330 }, "Error: ^0" },
        }));
        // The second alert reuses the first one's bytes and changes only the item list id, which
        // follows the 8-byte rectangle. It is big-endian: 10501 is 0x2905, so byte 8 becomes 0x29
        // and byte 9 becomes 0x05.
        std::vector<uint8_t> alrt2 = alrt;
        alrt2[9] = uint8_t(10501 & 0xFF);
        alrt2[8] = uint8_t(10501 >> 8);
        m_table.Add("ALRT", 10501, alrt2);
        m_table.Add("DITL", 10501, Ditl({
            { kButtonDialogItem, { 85, 250, 105, 330 }, "OK" },
            { kButtonDialogItem, { 85, 160, 105, 240 }, "Cancel" },
            { kStaticTextDialogItem | itemDisable, { 15, 60, 75, 330 }, "Sure?" },
        }));
        std::vector<uint8_t> dlog;
        PutRect(dlog, 80, 80, 260, 420);
        Put16(dlog, 5); // Movable modal.
        // Visible, a filler byte, no close box, another filler byte, then a four-byte reference
        // value of 0. The item list id and the title follow, in that order.
        dlog.insert(dlog.end(), { 1, 0, 0, 0, 0, 0, 0, 0 });
        Put16(dlog, 800);
        PutPStr(dlog, "Authenticate");
        m_table.Add("DLOG", 800, dlog);
        m_table.Add("DITL", 800, Ditl({
            { kButtonDialogItem, { 140, 250, 160, 330 }, "OK" },
            { kButtonDialogItem, { 140, 160, 160, 240 }, "Cancel" },
            { kEditTextDialogItem | itemDisable, { 20, 100, 36, 320 }, "" },
            { kCheckBoxDialogItem, { 60, 100, 78, 300 }, "Remember" },
        }));
        m_table.Add("DITL", 900, { 0x00, 0x05, 0, 0 }); // Claims six items, holds none.
        auto const& bytes = m_table.Build();
        ASSERT_EQ(platform::OpenResourceData(bytes.data(), bytes.size(), &m_ref), noErr);
    }
    void TearDown() override
    {
        // The hook is removed here so that one left installed by a test can't run during the next.
        CloseResFile(m_ref);
        platform::SetWaitHook(nullptr);
        HeadlessTest::TearDown();
    }

    ResTable m_table;
    // The reference number OpenResourceData gave in SetUp, needed to close the file again.
    int16_t m_ref {};
};

TEST_F(DialogTest, ReturnAnswersAnAlertWithItemOne)
{
    // The length byte is a separate literal because "d" is a hex digit and would otherwise be
    // taken into the escape.
    ParamText(reinterpret_cast<ConstStr255Param>("\x04" "disk"), nullptr, nullptr, nullptr);
    // Queued before the alert exists; the alert's own event loop picks it up, so the call returns
    // without a hook.
    Key(kScanReturn);
    EXPECT_EQ(StopAlert(10500, nullptr), 1);
    EXPECT_EQ(platform::FrontModalTitle(), "") << "the alert is gone";
    // Escape presses Cancel where there is one, and nothing where there is none.
    Key(kScanEscape);
    EXPECT_EQ(CautionAlert(10501, nullptr), 2);
    EXPECT_EQ(Alert(4242, nullptr), -1) << "missing alert";
}

// Written by the hook while the alert is up and checked by the test once the alert has returned.
std::string g_seenTitle;
// A wait hook: it can run when no modal is in front, so an empty title means there is nothing to
// answer yet. An unknown button name must be refused without closing the alert, or the click on OK
// that follows would fail.
void AnswerFromScript()
{
    std::string title = platform::FrontModalTitle();
    if (title.empty())
        return;
    g_seenTitle = title;
    EXPECT_FALSE(platform::ClickDialogButton("Nope"));
    EXPECT_TRUE(platform::ClickDialogButton("OK"));
}

TEST_F(DialogTest, ParamTextIsSubstitutedOnceAndTheScriptSeesIt)
{
    // A parameter that itself holds "^1" stays literal.
    ParamText(reinterpret_cast<ConstStr255Param>("\x0Cno file ^1 x"), reinterpret_cast<ConstStr255Param>("\x03" "BAD"), nullptr, nullptr);
    g_seenTitle.clear();
    platform::SetWaitHook(AnswerFromScript);
    EXPECT_EQ(StopAlert(10500, nullptr), 1);
    // A second pass over the text would have turned the "^1" into "BAD". An alert's title, as the
    // script sees it, is its static text.
    EXPECT_EQ(g_seenTitle, "Error: no file ^1 x");
}

Boolean g_filterCalls = 0;
// Returning true ends the modal loop with the item stored in hit; returning false hands the event
// on to the dialog's normal handling.
Boolean EnterIsItemTwo(DialogRef, EventRecord* ev, DialogItemIndex* hit)
{
    ++g_filterCalls;
    if (ev->what == keyDown && (ev->message & charCodeMask) == '\r') {
        *hit = 2;
        return true;
    }
    return false;
}

TEST_F(DialogTest, FilterSeesEventsFirst)
{
    g_filterCalls = 0;
    Key(kScanReturn);
    // Return alone would answer with item 1, as the first test shows, so a result of 2 proves the
    // filter came before the default button.
    EXPECT_EQ(NoteAlert(10501, EnterIsItemTwo), 2);
    EXPECT_GT(g_filterCalls, 0);
}

TEST_F(DialogTest, EditTextTakesTypedTextAndCheckBoxIsHit)
{
    DialogRef d = GetNewDialog(800, nullptr, kFirstWindowOfClass);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(GetDialogFromWindow(GetDialogWindow(d)), d);
    // Item 3 is the only edit field in the list and has the focus without a click, so the typing
    // below goes to it.
    EXPECT_EQ(GetDialogKeyboardFocusItem(d), 3);
    Type("alice");
    // Removes the "e" of "alice", leaving "alic"; the next text makes it "alice!".
    Key(42); // Backspace.
    Type("e!");
    Key(kScanReturn);
    DialogItemIndex hit = 0;
    // The typed text and the Return are all consumed in this one call. The dialog stays open after
    // the hit, so its items can still be read and it can be run again.
    ModalDialog(nullptr, &hit);
    EXPECT_EQ(hit, 1);
    DialogItemType type;
    Handle h;
    Rect box;
    GetDialogItem(d, 3, &type, &h, &box);
    EXPECT_EQ(type, kEditTextDialogItem | itemDisable);
    Str255 text;
    GetDialogItemText(h, text);
    EXPECT_EQ(PStr(text), "alice!");
    SetDialogItemText(h, reinterpret_cast<ConstStr255Param>("\x03" "bob"));
    GetDialogItemText(h, text);
    EXPECT_EQ(PStr(text), "bob");

    // A click on the check box is an item hit; the dialog's owner flips the value.
    GetDialogItem(d, 4, &type, &h, &box);
    // For a check box the item handle is the control itself, not text, hence the cast.
    ControlRef box4 = reinterpret_cast<ControlRef>(h);
    // Halfway down the box and 6 pixels in from its left edge: (69, 106) within the dialog, which
    // becomes (149, 186) on the screen.
    Point p { int16_t((box.top + box.bottom) / 2), int16_t(box.left + 6) };
    {
        // LocalToGlobal works in the current port, so the dialog's port is made current for the
        // conversion and the old one put back.
        GrafPtr saved;
        GetPort(&saved);
        SetPortWindowPort(GetDialogWindow(d));
        LocalToGlobal(&p);
        SetPort(saved);
    }
    Click(p);
    ModalDialog(nullptr, &hit);
    EXPECT_EQ(hit, 4);
    SetControlValue(box4, !GetControlValue(box4));
    EXPECT_EQ(GetControlValue(box4), 1);
    DisposeDialog(d);
}

TEST_F(DialogTest, MalformedItemListsMakeNoDialog)
{
    Handle bad = nullptr;
    // The list starts with the item count less one, so 5 announces six items, and the two bytes
    // left can't hold even the first.
    uint8_t const bytes[] = { 0x00, 0x05, 0, 0 };
    ASSERT_EQ(PtrToHand(bytes, &bad, sizeof bytes), noErr);
    Rect r { 50, 50, 150, 250 };
    EXPECT_EQ(NewDialog(nullptr, &r, reinterpret_cast<ConstStr255Param>("\x01x"), true, 1, kFirstWindowOfClass, false, 0, bad), nullptr);
    // NewDialog made nothing, so the handle still belongs to the test.
    DisposeHandle(bad);
    EXPECT_EQ(GetNewDialog(4242, nullptr, kFirstWindowOfClass), nullptr);
}

TEST_F(DialogTest, AutoToggleCheckBoxTogglesOnlyWhenReleasedInside)
{
    WindowRef w = nullptr;
    Rect content { 60, 60, 200, 300 };
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &content, &w), noErr);
    ShowWindow(w);
    Rect r { 10, 10, 28, 150 };
    ControlRef c = NewControl(w, &r, reinterpret_cast<ConstStr255Param>("\x04Show"), true, 0, 0, 1, kControlCheckBoxAutoToggleProc, 0);
    ASSERT_NE(c, nullptr);
    // Inside the control's rectangle. Controls are tested in window coordinates while input is
    // injected in screen coordinates: (19, 16) here is (79, 76) on the screen.
    Point local { 19, 16 };
    Point global { int16_t(local.v + content.top), int16_t(local.h + content.left) };
    SetPortWindowPort(w);
    ControlRef found = nullptr;
    EXPECT_EQ(FindControl(local, w, &found), kControlCheckBoxPart);
    EXPECT_EQ(found, c);
    Click(global);
    EventRecord ev;
    // Takes only the press. The release stays queued, and TrackControl needs it to finish.
    ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
    EXPECT_EQ(TrackControl(c, local, nullptr), kControlCheckBoxPart);
    EXPECT_EQ(GetControlValue(c), 1);
    // Pressed inside, released outside: nothing changes.
    Inject(platform::InputKind::MouseDown, global);
    ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
    // 80 pixels lower is row 99 of the window, well below the control's bottom at 28.
    Inject(platform::InputKind::MouseUp, Point { int16_t(global.v + 80), global.h });
    EXPECT_EQ(TrackControl(c, local, nullptr), kControlNoPart);
    EXPECT_EQ(GetControlValue(c), 1);
    HiliteControl(c, kControlInactivePart);
    EXPECT_EQ(FindControl(local, w, &found), kControlNoPart) << "inactive controls are not found";
    DisposeControl(c);
    DisposeWindow(w);
}

int g_actions = 0;
// The down arrow adds 1 and whatever else is pressed subtracts 1. It sets the value without a
// range check, relying on SetControlValue to keep it within the control's limits.
void CountAction(ControlRef c, ControlPartCode part)
{
    ++g_actions;
    SetControlValue(c, int16_t(GetControlValue(c) + (part == kControlDownButtonPart ? 1 : -1)));
}

TEST_F(DialogTest, ScrollBarArrowsCallTheActionAndValuesStayInRange)
{
    WindowRef w = nullptr;
    Rect content { 60, 60, 260, 300 };
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &content, &w), noErr);
    ShowWindow(w);
    Rect r { 0, 224, 200, 240 };
    ControlRef sb = NewControl(w, &r, reinterpret_cast<ConstStr255Param>(""), true, 5, 0, 10, scrollBarProc, 0);
    SetControlValue(sb, 50);
    EXPECT_EQ(GetControlValue(sb), 10);
    // Lowering the maximum pulls the current value down with it, from 10 to 3; the arrow test
    // below starts from that 3.
    SetControlMaximum(sb, 3);
    EXPECT_EQ(GetControlValue(sb), 3);
    SetPortWindowPort(w);
    Point down { 195, 232 };
    EXPECT_EQ(TestControl(sb, down), kControlDownButtonPart);
    Point up { 5, 232 };
    g_actions = 0;
    Click(Point { int16_t(up.v + content.top), int16_t(up.h + content.left) });
    EventRecord ev;
    ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
    EXPECT_EQ(TrackControl(sb, up, CountAction), kControlUpButtonPart);
    // The release was already queued when tracking began, so the action runs once and the value
    // goes from 3 to 2.
    EXPECT_EQ(g_actions, 1);
    EXPECT_EQ(GetControlValue(sb), 2);
    DisposeControl(sb);
    DisposeWindow(w);
}

TEST_F(DialogTest, PutFileTakesATypedNameAndRefusesBadOnes)
{
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("brelm-nav-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "old.txt") << "x";
    // "a/b" is refused and selected again; the next name replaces it.
    Type("a/b");
    Key(kScanReturn);
    Type("old.txt");
    Key(kScanReturn);
    NavReplyRecord reply;
    // The call keeps asking until it gets a usable name, so both typed lines are used up here. The
    // second names the file made above, which is why the reply says it is replacing one.
    ASSERT_EQ(NavPutFile(reinterpret_cast<ConstStr255Param>("\x0Atranscript"), FourCC("TEXT"), &reply, dir.c_str()), noErr);
    EXPECT_TRUE(reply.validRecord);
    EXPECT_TRUE(reply.replacing);
    EXPECT_EQ(reply.path, (dir / "old.txt").string());
    // Cancel from the script.
    platform::SetWaitHook([] { (void)platform::ClickDialogButton("Cancel"); });
    EXPECT_EQ(NavPutFile(nullptr, FourCC("TEXT"), &reply, dir.c_str()), userCanceledErr);
    // The record still held a valid reply from the first call, so cancelling has to clear the
    // flag.
    EXPECT_FALSE(reply.validRecord);
    std::filesystem::remove_all(dir);
}

// The modal loop shows the I-beam over an edit field and the arrow elsewhere.
std::vector<platform::CursorKind> g_cursorSeen;
// Counts waits with a modal in front; it must go back to 0 before each run or the steps below are
// never met.
int g_cursorStep = 0;
// Samples the cursor at the third wait and moves the mouse off the field, then samples again at
// the sixth and presses OK. The waits between give the modal loop time to take in the move and
// change the cursor.
void MoveOutThenOK()
{
    if (platform::FrontModalTitle().empty())
        return;
    ++g_cursorStep;
    if (g_cursorStep == 3) {
        g_cursorSeen.push_back(platform::CurrentCursorKind());
        Inject(platform::InputKind::MouseMove, Point { 250, 90 });
    } else if (g_cursorStep == 6) {
        g_cursorSeen.push_back(platform::CurrentCursorKind());
        EXPECT_TRUE(platform::ClickDialogButton("OK"));
    }
}

TEST_F(DialogTest, ModalLoopShowsTheIBeamOverEditFields)
{
    DialogRef d = GetNewDialog(800, nullptr, kFirstWindowOfClass);
    ASSERT_NE(d, nullptr);
    Cursor arrow;
    // Starts from the arrow, so an I-beam seen later can only have been set by the modal loop.
    SetCursor(GetQDGlobalsArrow(&arrow));
    // The edit field is at (20, 100) - (36, 320) in the dialog, whose content starts at (80, 80).
    Inject(platform::InputKind::MouseMove, Point { 108, 250 });
    g_cursorSeen.clear();
    g_cursorStep = 0;
    platform::SetWaitHook(MoveOutThenOK);
    DialogItemIndex hit = 0;
    ModalDialog(nullptr, &hit);
    EXPECT_EQ(hit, 1);
    EXPECT_EQ(g_cursorSeen, (std::vector<platform::CursorKind> { platform::CursorKind::IBeam, platform::CursorKind::Arrow }));
    // A dialog that leaves the cursor alone keeps whatever was set.
    ASSERT_EQ(SetDialogTracksCursor(d, false), noErr);
    SetCursor(*GetCursor(watchCursor));
    // The first run left the mouse off the field. It goes back over it, where a tracking dialog
    // would show the I-beam.
    Inject(platform::InputKind::MouseMove, Point { 108, 250 });
    g_cursorSeen.clear();
    g_cursorStep = 0;
    ModalDialog(nullptr, &hit);
    EXPECT_EQ(g_cursorSeen, (std::vector<platform::CursorKind> { platform::CursorKind::Watch, platform::CursorKind::Watch }));
    DisposeDialog(d);
}

// A folder to choose from: two files and a folder holding two more; the filter lists folders and
// ".png" files only.
class OpenChooserTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        m_dir = std::filesystem::temp_directory_path() / ("brelm-open-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir / "sub");
        for (char const* name : { "a.png", "notes.txt", "sub/pic.png", "sub/zz.png" })
            std::ofstream(m_dir / name) << "x";
    }
    void TearDown() override
    {
        std::filesystem::remove_all(m_dir);
        DialogTest::TearDown();
    }
    // The untyped argument is the caller's int counter. Folders pass whatever their name; a file
    // needs more than four characters, which keeps the substr start from going below zero and
    // turns down a bare ".png".
    static Boolean PngOnly(NavFileItemRec const* item, void* calls)
    {
        ++*static_cast<int*>(calls);
        return item->isFolder || (item->name.size() > 4 && item->name.substr(item->name.size() - 4) == ".png");
    }
    std::filesystem::path m_dir;
    int m_filterCalls { 0 };
};

TEST_F(OpenChooserTest, TypedNamesMoveThroughFoldersAndOnlyListedFilesAreChosen)
{
    // A file the filter hides is refused; a folder is entered; ".." goes back up; a listed file is
    // chosen.
    for (char const* line : { "notes.txt", "sub", "..", "sub", "missing.png", "zz.png" }) {
        Type(line);
        Key(kScanReturn);
    }
    NavReplyRecord reply;
    // Six lines are waiting, and the chooser goes through them in one call: it stays put on
    // "notes.txt", goes in, out and in again, stays put on "missing.png", which is not in "sub",
    // and ends on "zz.png".
    ASSERT_EQ(NavGetFile(PngOnly, &m_filterCalls, &reply, m_dir.c_str()), noErr);
    EXPECT_TRUE(reply.validRecord);
    EXPECT_EQ(reply.path, (m_dir / "sub" / "zz.png").string());
    EXPECT_EQ(reply.name, "zz.png");
    EXPECT_GT(m_filterCalls, 0);
}

std::vector<std::string> g_listings;
// Runs on each wait but acts only when the listing differs from the last one recorded. Without
// that check the same click and Return would be queued again before the chooser had dealt with the
// first ones.
void ClickFirstLineThenEscape()
{
    DialogRef d = platform::FrontModalDialog();
    if (!d || platform::FrontModalTitle() != "Open")
        return;
    std::string listing = d->items[5].text;
    if (!g_listings.empty() && g_listings.back() == listing)
        return;
    g_listings.push_back(listing);
    if (g_listings.size() == 1) {
        // The first line of the listing, then Open.
        Rect r = d->items[5].rect;
        Rect frame;
        // Item rectangles are relative to the dialog's content, so its screen position is added to
        // get a point to click.
        GetWindowBounds(d->window, kWindowContentRgn, &frame);
        Click(Point { int16_t(frame.top + r.top + 4), int16_t(frame.left + r.left + 10) });
        Key(kScanReturn);
    } else {
        Key(kScanEscape);
    }
}

TEST_F(OpenChooserTest, AClickOnTheListingNamesItAndEscapeCancels)
{
    g_listings.clear();
    platform::SetWaitHook(ClickFirstLineThenEscape);
    NavReplyRecord reply;
    EXPECT_EQ(NavGetFile(PngOnly, &m_filterCalls, &reply, m_dir.c_str()), userCanceledErr);
    EXPECT_FALSE(reply.validRecord);
    // Folders first, the text file left out; the click on "sub/" and Open moved into it.
    EXPECT_EQ(g_listings, (std::vector<std::string> { "sub/\ra.png\r", "pic.png\rzz.png\r" }));
}

}
