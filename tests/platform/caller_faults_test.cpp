// A caller's fault (an object used after it was disposed, or a pointer that never was one) stops
// a test build at the call with a message naming it; asking whether an object is alive is no
// fault, and null is refused quietly.

#include "platform/control/control.h"
#include "platform/dialog/dialog.h"
#include "platform/list/list.h"
#include "platform/memory/memory.h"
#include "platform/menu/menu.h"
#include "platform/qd/qd.h"
#include "platform/textedit/textedit.h"
#include "platform/window/window.h"
#include "support/headless_screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>


namespace {

// Makes one object of each kind, disposes it, and checks that using the dead reference ends the
// process with a message naming the call and the kind of object. The fatal calls sit in a table
// and run as death tests in child processes, so the test itself survives each one and goes on to
// the next. The queries and null arguments at the end run in the test's own process and have to
// return normally. Strings are Pascal strings, whose first byte is the length.
ConstStr255Param P(char const* s) { return reinterpret_cast<ConstStr255Param>(s); }

class CallerFaultsDeathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // In this style each death check starts the test program again and reruns this test up to
        // that check. The setup must therefore be repeatable, and every child makes and disposes
        // its own objects.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ASSERT_TRUE(m_screen.ok());
        Rect bounds { 100, 100, 300, 400 };
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &m_window), noErr);
    }
    void TearDown() override { DisposeWindow(m_window); }

    // Constructed before SetUp and destroyed after TearDown, so the screen is there for the
    // window's whole life.
    HeadlessScreen m_screen { 640, 480 };
    WindowRef m_window = nullptr;
};

TEST_F(CallerFaultsDeathTest, DisposedObjectsAndForeignPointersStopTheCall)
{
    Rect const r { 10, 10, 30, 110 };
    ControlRef control = NewControl(m_window, &r, P("\x02Go"), true, 0, 0, 1, pushButProc, 0);
    ASSERT_NE(control, nullptr);
    // The variable keeps its old value after the disposal; that dead reference is what the table
    // uses. The other objects below are treated the same way.
    DisposeControl(control);

    ListHandle list = nullptr;
    Rect const view { 40, 10, 140, 200 };
    ListBounds const rows { 0, 0, 3, 1 };
    ASSERT_EQ(CreateCustomList(&view, &rows, Point { 0, 0 }, nullptr, m_window, true, false, false, true, &list), noErr);
    LDispose(list);

    TEHandle te = TENew(&r, &r);
    ASSERT_NE(te, nullptr);
    TEDispose(te);

    // The literal is split because a hex escape takes every hex digit that follows: in one piece,
    // the E and d of Edit would be read as part of the number.
    MenuRef menu = NewMenu(300, P("\x04" "Edit"));
    ASSERT_NE(menu, nullptr);
    DisposeMenu(menu);

    // One static text item: count - 1, then reserved, rectangle, type and text.
    Handle items = NewHandle(0);
    // The two leading zeros are the count minus 1, so one item. After four reserved bytes the
    // rectangle reads top 10, left 10, bottom 30, right 100. The text is a length of 1 and 'x',
    // and the last zero pads the item to an even length.
    uint8_t const ditl[] = { 0, 0, 0, 0, 0, 0, 0, 10, 0, 10, 0, 30, 0, 100, kStaticTextDialogItem, 1, 'x', 0 };
    ASSERT_EQ(PtrAndHand(ditl, items, sizeof ditl), noErr);
    DialogRef dialog = NewDialog(nullptr, &r, P("\x01x"), false, 1, kFirstWindowOfClass, false, 0, items);
    DisposeHandle(items);
    ASSERT_NE(dialog, nullptr);
    DisposeDialog(dialog);

    Rect bounds { 120, 120, 200, 200 };
    WindowRef gone = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &gone), noErr);
    // Serves as a dead window itself and as the dead owner in the rows that create a control and a
    // list.
    DisposeWindow(gone);

    // Readable memory that was never an object, so a plain read through the pointer would not
    // crash by itself.
    char foreign[64] = {};

    struct Case {
        char const* name;
        std::function<void()> call;
        char const* message;
    };
    // The lambdas capture by reference, so the objects above must stay in scope until the loop
    // ends. Each message is a pattern searched for in the child's error output, and it begins with
    // the function called.
    std::vector<Case> const cases = {
        { "a disposed control", [&] { SetControlValue(control, 1); }, "SetControlValue: not a live control" },
        { "a control disposed twice", [&] { DisposeControl(control); }, "DisposeControl: not a live control" },
        { "a foreign control", [&] { (void)GetControlValue(reinterpret_cast<ControlRef>(foreign)); },
            "GetControlValue: not a live control" },
        { "a control for a disposed window", [&] { (void)NewControl(gone, &r, P("\x01x"), true, 0, 0, 1, pushButProc, 0); },
            "NewControl: not a live window" },
        { "a disposed list", [&] { LSetSelect(true, Cell { 0, 0 }, list); }, "LSetSelect: not a live list" },
        { "a list disposed twice", [&] { LDispose(list); }, "LDispose: not a live list" },
        { "a list in a disposed window",
            [&] {
                ListHandle l = nullptr;
                (void)CreateCustomList(&view, &rows, Point { 0, 0 }, nullptr, gone, true, false, false, false, &l);
            },
            "CreateCustomList: not a live window" },
        { "a disposed edit record", [&] { TESetText("a", 1, te); }, "TESetText: not a live edit record" },
        { "a foreign edit record", [&] { TEDispose(reinterpret_cast<TEHandle>(foreign)); },
            "TEDispose: not a live edit record" },
        { "a disposed menu", [&] { (void)AppendMenuItemText(menu, P("\x01x")); }, "AppendMenuItemText: not a live menu" },
        { "a disposed menu put in the bar", [&] { InsertMenu(menu, 0); }, "InsertMenu: not a live menu" },
        { "a menu disposed twice", [&] { DisposeMenu(menu); }, "DisposeMenu: not a live menu" },
        { "a disposed dialog", [&] { (void)GetDialogWindow(dialog); }, "GetDialogWindow: not a live dialog" },
        { "a foreign dialog's item", [&] { SelectDialogItemText(reinterpret_cast<DialogRef>(foreign), 1, 0, 1); },
            "SelectDialogItemText: not a live dialog" },
        { "a disposed window's reference", [&] { (void)GetWRefCon(gone); }, "GetWRefCon: not a live window" },
        { "a disposed window made current", [&] { SetPortWindowPort(gone); }, "SetPortWindowPort: not a live window" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Passes only if the call ends the child and the message matches; a call that returns is a
        // failure. Since only the child runs the call, a second disposal never touches this
        // process.
        EXPECT_DEATH(c.call(), c.message);
    }

    // Asking, and null, are no faults.
    EXPECT_FALSE(IsValidWindowPtr(gone));
    // The same window stops GetWRefCon in the table, but here the answer is simply null.
    EXPECT_EQ(GetDialogFromWindow(gone), nullptr);
    // With null the setters just return, while the calls that have a result report paramErr or
    // null.
    SetControlValue(nullptr, 1);
    LSetSelect(true, Cell { 0, 0 }, nullptr);
    TESetText("a", 1, nullptr);
    EXPECT_EQ(AppendMenuItemText(nullptr, P("\x01x")), paramErr);
    EXPECT_EQ(GetDialogWindow(nullptr), nullptr);
}

}
