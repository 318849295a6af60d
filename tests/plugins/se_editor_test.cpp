// The script editor: its text model on its own (keys, selection, clipboard text, widths), then the
// window on the headless screen (typing, Save, the name field, placement, scrolling, closing with
// unsaved changes).

#include "chat/cw_fixture.h"

#include "chat/cw_scripts.h"
#include "platform/control/control.h"
#include "platform/dialog/dialog.h"
#include "platform/event/event.h"
#include "platform/menu/menu.h"
#include "platform/pstring.h"
#include "platform/textedit/textedit.h"
#include "platform/window/window.h"
#include "plugins/se_editor.h"
#include "plugins/se_text.h"
#include "shell/ma_menus.h"
#include "shell/ma_prefs.h"

#include <string>
#include <vector>

using plugins::SePosRec;
using plugins::SeText;

namespace {

// Every character 6 pixels wide; counts the characters measured.
struct MeasureRec {
    // A test sets this back to 0 before the steps whose measuring it wants to count.
    int64_t measured = 0;
};

// With a fixed width per character, an expected line width is simply the line's length times 6.
int32_t FixedWidth(void* context, char const*, int32_t count)
{
    static_cast<MeasureRec*>(context)->measured += count;
    return count * 6;
}

// Takes codes as ints so that values above 127 can be listed. The test casts each char back
// through uint8_t, so 200 reaches Key as 200 even where char is signed.
std::string Keys(std::initializer_list<int> codes)
{
    std::string out;
    for (int c : codes)
        out.push_back(char(c));
    return out;
}

struct KeyCaseRec {
    char const* name;
    char const* text;
    SePosRec caret;
    SePosRec anchor; // A selection from anchor to caret when they differ.
    // One key per byte. When empty, the case checks only what SetText itself makes of the text.
    std::string keys;
    char const* expect;
    SePosRec expectCaret;
};

} // namespace

TEST(SeTextTest, KeysEditTheTextAsTheEditorShould)
{
    // In these keys 28 is left, 29 right, 30 up and 31 down. In the case of return inside the
    // indent, the caret stands at column 2 of four spaces: two spaces stay on the first line, the
    // new line gets four copied ones plus the two that were right of the caret, six in all, and
    // the caret stops after the copied four.
    KeyCaseRec const cases[] = {
        { "a tab at a line's start opens as four spaces", "x\n\ty", { 0, 0 }, { 0, 0 }, "", "x\n    y", { 0, 0 } },
        { "a tab after two characters opens as two spaces", "ab\tc", { 0, 0 }, { 0, 0 }, "", "ab  c", { 0, 0 } },
        { "return keeps the line's indent", "    abc", { 0, 5 }, { 0, 5 }, "\r", "    a\n    bc", { 1, 4 } },
        { "return in the indent still copies the whole indent", "    abc", { 0, 2 }, { 0, 2 }, "\r",
            "  \n      abc", { 1, 4 } },
        { "backspace at a line's start joins it to the line above", "one\ntwo", { 1, 0 }, { 1, 0 }, "\b", "onetwo",
            { 0, 3 } },
        { "backspace at the text's start does nothing", "one", { 0, 0 }, { 0, 0 }, "\b", "one", { 0, 0 } },
        { "backspace deletes the character before the caret", "one", { 0, 2 }, { 0, 2 }, "\b", "oe", { 0, 1 } },
        { "right at a line's end stays on the line", "ab\ncd", { 0, 2 }, { 0, 2 }, Keys({ 29 }), "ab\ncd", { 0, 2 } },
        { "left at a line's start stays on the line", "ab\ncd", { 1, 0 }, { 1, 0 }, Keys({ 28 }), "ab\ncd", { 1, 0 } },
        { "down keeps the column, clamped to the shorter line", "abcdef\nab\nabcdef", { 0, 5 }, { 0, 5 },
            Keys({ 31 }), "abcdef\nab\nabcdef", { 1, 2 } },
        { "up at the first line does nothing", "ab\ncd", { 0, 1 }, { 0, 1 }, Keys({ 30 }), "ab\ncd", { 0, 1 } },
        { "down at the last line does nothing", "ab\ncd", { 1, 1 }, { 1, 1 }, Keys({ 31 }), "ab\ncd", { 1, 1 } },
        { "tab inserts four spaces", "ab", { 0, 1 }, { 0, 1 }, "\t", "a    b", { 0, 5 } },
        { "typing replaces a selection across three lines", "abc\ndef\nghi", { 2, 1 }, { 0, 1 }, "X", "aXhi",
            { 0, 2 } },
        { "backspace deletes exactly the selection", "abc\ndef", { 1, 1 }, { 0, 2 }, "\b", "abef", { 0, 2 } },
        { "a selection made backwards is the same selection", "abc\ndef", { 0, 2 }, { 1, 1 }, "\b", "abef",
            { 0, 2 } },
        { "forward delete, escape and high characters do nothing", "abc", { 0, 1 }, { 0, 1 }, Keys({ 127, 27, 200, 1 }),
            "abc", { 0, 1 } },
        { "typing on the current line then moving writes it back", "ab\ncd", { 0, 2 }, { 0, 2 }, Keys({ 'x', 31, 'y' }),
            "abx\ncdy", { 1, 3 } },
        { "an empty text takes characters and lines", "", { 0, 0 }, { 0, 0 }, "a\rb", "a\nb", { 1, 1 } },
    };
    for (KeyCaseRec const& c : cases) {
        SCOPED_TRACE(c.name);
        MeasureRec m;
        SeText text(FixedWidth, &m);
        text.SetText(c.text);
        // The caret is placed first, then the selection is set from anchor to caret. Where the two
        // are equal there is no selection, and the keys act at the caret alone.
        text.SetCaret(c.caret.line, c.caret.column);
        text.SetSelection(c.anchor, c.caret);
        for (char k : c.keys)
            text.Key(uint8_t(k));
        // Text() must already include the line being typed on, as most cases never leave it.
        EXPECT_EQ(text.Text(), c.expect);
        EXPECT_EQ(text.CurrentLine(), c.expectCaret.line);
        EXPECT_EQ(text.CaretColumn(), c.expectCaret.column);
    }
}

TEST(SeTextTest, ClipboardTextUsesCarriageReturnsAndPasteTakesEveryLineEnd)
{
    MeasureRec m;
    SeText text(FixedWidth, &m);
    text.SetText("line1\nline2\nline3");
    text.SetSelection({ 0, 0 }, { 1, 5 });
    // The selection covers two whole lines but not the break after the second, so there is one
    // carriage return and none at the end.
    EXPECT_EQ(text.SelectedText(), "line1\rline2");

    // CR, CR LF and LF all end a line; the caret lands after what was pasted.
    text.SetSelection({ 2, 0 }, { 2, 0 });
    text.SetCaret(2, 0);
    text.Paste("a\rb\r\nc\nd");
    EXPECT_EQ(text.Text(), "line1\nline2\na\nb\nc\ndline3");
    EXPECT_EQ(text.LineCount(), 6);
    EXPECT_EQ(text.CurrentLine(), 5);
    EXPECT_EQ(text.CaretColumn(), 1);
    EXPECT_TRUE(text.Modified());

    // Pasting over a selection replaces it.
    text.SetSelection({ 0, 0 }, { 5, 1 });
    text.Paste("z");
    EXPECT_EQ(text.Text(), "zline3");
    EXPECT_FALSE(text.HasSelection());
}

TEST(SeTextTest, WidthsAreKeptPerLineAndTheWidestFollowsEdits)
{
    MeasureRec m;
    SeText text(FixedWidth, &m);
    std::string big;
    for (int i = 0; i < 1000; ++i)
        big += "line " + std::to_string(i) + "\n";
    big += "a much longer line than the others";
    text.SetText(big);
    EXPECT_EQ(text.WidestLine(), 34 * 6);

    // Moving between lines measures nothing; a key measures its own line only.
    text.SetCaret(500, 0);
    m.measured = 0;
    for (int i = 0; i < 100; ++i)
        text.Key(31);
    EXPECT_EQ(m.measured, 0);
    text.Key('x');
    text.Key(31);
    // The edited line has 9 characters. The limit allows measuring it twice, but not measuring the
    // neighbours on every key or the whole text again.
    EXPECT_LT(m.measured, 20);

    // Shortening the widest line lowers the widest width; a new line widens it.
    text.SetCaret(1000, 34);
    for (int i = 0; i < 30; ++i)
        text.Key(8);
    EXPECT_EQ(text.WidestLine(), 9 * 6); // "xline 500".
    text.Key(13);
    for (char c : std::string("0123456789012345"))
        text.Key(uint8_t(c));
    EXPECT_EQ(text.WidestLine(), 16 * 6);
    EXPECT_EQ(text.LineWidth(1001), 16 * 6);
}

// ---- The window --------------------------------------------------------------------------------

namespace {

// Key codes for the headless screen's Key, which differ from the character codes that SeText::Key
// takes: down is 81 here and 31 there.
constexpr uint16_t kScReturn = 40;
constexpr uint16_t kScBackspace = 42;
constexpr uint16_t kScDown = 81;

// Filled by RecordSave. Editors get the address of the fixture's m_saved as their refcon, so all
// editors of one test share this record.
struct SavedRec {
    int calls = 0;
    std::string text;
    std::string name;
    // What RecordSave returns to the editor. It stays 0 in these tests, and after such a save the
    // text counts as unmodified.
    uint32_t answer = 0;
};
// Copies the text and the name into strings, so a test can compare them after the callback has
// returned.
uint32_t RecordSave(char* text, char* name, uintptr_t refcon)
{
    auto* saved = reinterpret_cast<SavedRec*>(refcon);
    ++saved->calls;
    saved->text = text;
    saved->name = name;
    return saved->answer;
}

// Counts over all editors. SetUp and the closing test set it back to 0.
int g_closed = 0;
void CountClose(WindowRef, uintptr_t)
{
    ++g_closed;
}

} // namespace

// Gives each test its own preferences and an installed editor, and closes whatever editors are
// left at the end. A test drives a window through m_screen, then calls Pass to have the queued
// events handled before it looks at the result.
class SeWindowTest : public CwFixture {
protected:
    void SetUp() override
    {
        CwFixture::SetUp();
        maPrefs = new PrefsCls();
        // A Point is written vertical first: this is top 60 and left 50, and the size below is 300
        // high and 400 wide. Both must be set before the first editor opens, because it takes its
        // place and size from them.
        maPrefs->settings.scriptEditorPos = Point { 60, 50 };
        maPrefs->settings.scriptEditorSize = Point { 300, 400 };
        plugins::SeInstall(true);
        g_closed = 0;
    }

    void TearDown() override
    {
        // Comes first, so that a hook left by a test can't answer anything while the windows
        // close.
        platform::SetWaitHook(nullptr);
        for (WindowRef w : m_editors)
            SeClose(w);
        // Only after the editors are closed. The preferences are deleted last, once neither the
        // editors nor the base fixture's teardown can need them.
        plugins::SeInstall(false);
        CwFixture::TearDown();
        delete maPrefs;
        maPrefs = nullptr;
    }

    // Opens an editor and handles the events this causes, so the window is ready for input on
    // return. A null window is passed back for the test to check and isn't kept for TearDown.
    WindowRef Editor(char const* text, char const* name = "Spot_5", uint8_t showName = 0)
    {
        WindowRef w = SeOpen(nullptr, name, "Python", text, RecordSave, CountClose, reinterpret_cast<uintptr_t>(&m_saved),
            showName);
        if (w)
            m_editors.push_back(w);
        Pass();
        return w;
    }

    void Pass()
    {
        EventRecord e;
        // Stops when no event is waiting. The limit of 200 keeps a test from hanging if handling
        // events keeps producing new ones.
        for (int k = 0; k < 200 && GetNextEvent(everyEvent, &e); ++k) {
            Boolean handled = false;
            (void)gWinTracking->ProcessEvent(&e, &handled);
        }
    }

    // To be called for an editor that is already closed; otherwise TearDown would close it a
    // second time.
    void Closed(WindowRef w) { std::erase(m_editors, w); }

    // In screen coordinates, as Click and Drag take them. WindowPixel instead counts from the
    // window's own corner.
    static Rect Content(WindowRef w) { return HeadlessScreen::WindowBounds(w, kWindowContentRgn); }

    void ClickSave()
    {
        Point save {};
        // A failed ASSERT leaves only this helper, not the test that called it; the test goes on
        // and its later checks fail too.
        ASSERT_TRUE(platform::FindButtonByTitle("Save", &save));
        m_screen->Click(save);
        Pass();
    }

    SavedRec m_saved;
    std::vector<WindowRef> m_editors;
};

TEST_F(SeWindowTest, TypedTextAndTheNameGoToTheSaveCallback)
{
    WindowRef w = Editor("def spotHit(s):\n    pass\n");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(seNumWindows, 1);
    // The caret starts on line 1; go to the end of line 2 and add a line there.
    m_screen->Key(kScDown);
    // The line "    pass" has 8 characters, so this reaches exactly its end.
    for (int i = 0; i < 8; ++i)
        m_screen->Key(79); // Right.
    m_screen->Key(kScReturn);
    m_screen->Text("x = 1");
    m_screen->Key(kScBackspace);
    m_screen->Text("2");
    Pass();
    ClickSave();
    EXPECT_EQ(m_saved.calls, 1);
    // Return copied the indent of four spaces, and the backspace took away the 1 before the 2 was
    // typed. The empty last line of the original text is still there.
    EXPECT_EQ(m_saved.text, "def spotHit(s):\n    pass\n    x = 2\n");
    EXPECT_EQ(m_saved.name, ""); // Opened without the name in its field.
    EXPECT_FALSE(plugins::SeTextOf(w)->Modified());
}

TEST_F(SeWindowTest, TheNameFieldTakesTheKeysAndSavesAtMost32Characters)
{
    // Longer than the 32 characters a save passes on, so the cut can be seen.
    std::string const longName(40, 'n');
    WindowRef w = Editor("body", longName.c_str(), 1);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(plugins::SeNameText(w), longName);
    Rect const c = Content(w);
    // A click in the field gives it the keys: typing changes the name, not the text.
    m_screen->Click(Point { int16_t(c.top + 16), int16_t(c.left + 255) });
    Pass();
    m_screen->Text("Z");
    Pass();
    EXPECT_EQ(plugins::SeTextOf(w)->Text(), "body");
    std::string const name = plugins::SeNameText(w);
    EXPECT_EQ(name.size(), 41u);
    // Where the Z lands depends on where the click put the caret in the field, so only its
    // presence is checked. The expected saved name is cut from the field's real text for the same
    // reason.
    EXPECT_NE(name.find('Z'), std::string::npos);
    ClickSave();
    EXPECT_EQ(m_saved.name, name.substr(0, 32));
    // A click in the text takes the keys back.
    m_screen->Click(Point { int16_t(c.top + 40), int16_t(c.left + 60) });
    Pass();
    m_screen->Text("Q");
    Pass();
    EXPECT_NE(plugins::SeTextOf(w)->Text().find('Q'), std::string::npos);
}

TEST_F(SeWindowTest, EditorsCascadeAndOnlyTheFirstKeepsItsSize)
{
    std::vector<WindowRef> opened;
    for (int i = 0; i < 4; ++i)
        opened.push_back(Editor("x"));
    ASSERT_EQ(seNumWindows, 4);
    Rect const first = Content(opened[0]);
    Rect const fourth = Content(opened[3]);
    EXPECT_EQ(first.left, 50);
    EXPECT_EQ(first.top, 60);
    // Three steps of 40 pixels in each direction.
    EXPECT_EQ(fourth.left - first.left, 120);
    EXPECT_EQ(fourth.top - first.top, 120);

    // Calls the resize entry of the window's own function table, so the editor's handler runs
    // without a mouse drag.
    auto resize = [](WindowRef w, int16_t width, int16_t height) {
        auto funcs = reinterpret_cast<WinFuncRec const*>(*gWinTracking->GetWindowFuncs(w));
        funcs->resize(w, width, height, true);
    };
    resize(opened[3], 500, 500);
    // The fourth editor was resized, but the saved size is still the one from SetUp.
    EXPECT_EQ(maPrefs->settings.scriptEditorSize.h, 400);
    EXPECT_EQ(maPrefs->settings.scriptEditorSize.v, 300);
    resize(opened[0], 500, 500);
    EXPECT_EQ(maPrefs->settings.scriptEditorSize.h, 500);
    // The text area holds whole lines: the height is cut to them.
    EXPECT_LE(maPrefs->settings.scriptEditorSize.v, 500);
    // 32 pixels above the text and 16 below it are not text. Dividing the rest by the visible
    // lines gives the line height, which must leave no remainder. If lines were 14 pixels high, an
    // uncut 452 would show 32 lines and leave 4 over, while 448 leaves 0.
    int32_t const textHeight = maPrefs->settings.scriptEditorSize.v - 32 - 16;
    EXPECT_EQ(textHeight % (textHeight / plugins::SeVisibleLines(opened[0])), 0);
}

TEST_F(SeWindowTest, ASmallSavedSizeIsRaisedAndWrittenBack)
{
    // Both directions are too small. Each is raised to its own minimum, 150 wide and 260 high, and
    // the preferences must show the raised values.
    maPrefs->settings.scriptEditorSize = Point { 100, 100 };
    WindowRef w = Editor("x");
    Rect const c = Content(w);
    EXPECT_EQ(c.right - c.left, 150);
    EXPECT_EQ(c.bottom - c.top, 260);
    EXPECT_EQ(maPrefs->settings.scriptEditorSize.h, 150);
    EXPECT_EQ(maPrefs->settings.scriptEditorSize.v, 260);
}

TEST_F(SeWindowTest, TheViewFollowsTheCaretAndTheWheel)
{
    std::string text;
    for (int i = 1; i <= 200; ++i)
        text += "line " + std::to_string(i) + "\n";
    WindowRef w = Editor(text.c_str());
    int32_t const visible = plugins::SeVisibleLines(w);
    ASSERT_GT(visible, 3);
    // Brings the caret to the last visible line, which must not scroll yet. Each further step down
    // then moves the view by one line.
    for (int i = 0; i < visible - 1; ++i)
        m_screen->Key(kScDown);
    Pass();
    EXPECT_EQ(plugins::SeVScroll(w), 0);
    m_screen->Key(kScDown);
    Pass();
    EXPECT_EQ(plugins::SeVScroll(w), 1);
    m_screen->Key(kScDown);
    Pass();
    EXPECT_EQ(plugins::SeVScroll(w), 2);

    // The wheel's delta in lines, positive towards the top.
    auto funcs = reinterpret_cast<WinFuncRec const*>(*gWinTracking->GetWindowFuncs(w));
    auto wheel = [&](int32_t delta) {
        Boolean handled = false;
        EXPECT_EQ(funcs->scrollWheel(w, Point { 100, 100 }, kEventMouseWheelAxisY, delta, &handled), noErr);
        EXPECT_TRUE(handled);
    };
    wheel(-5);
    EXPECT_EQ(plugins::SeVScroll(w), 7);
    wheel(3);
    EXPECT_EQ(plugins::SeVScroll(w), 4);
    wheel(100);
    EXPECT_EQ(plugins::SeVScroll(w), 0);
    wheel(-100000);
    EXPECT_EQ(plugins::SeVScroll(w), 201 - visible);
}

TEST_F(SeWindowTest, ADragPastTheBottomScrollsAndExtendsTheSelection)
{
    std::string text;
    for (int i = 1; i <= 100; ++i)
        text += "line " + std::to_string(i) + "\n";
    WindowRef w = Editor(text.c_str());
    Rect const c = Content(w);
    // Starts 2 pixels below the top of the text area, in the first line, and ends 40 pixels below
    // the window, where only scrolling can bring up more lines.
    m_screen->Drag(Point { int16_t(c.top + 34), int16_t(c.left + 45) }, Point { int16_t(c.bottom + 40), int16_t(c.left + 60) },
        8);
    Pass();
    plugins::SeText* t = plugins::SeTextOf(w);
    EXPECT_GT(plugins::SeVScroll(w), 0);
    EXPECT_EQ(t->SelectionFirst().line, 0);
    // At first the visible lines are 0 to SeVisibleLines - 1, so the selection must have reached a
    // line that came into view during the drag.
    EXPECT_GE(t->SelectionLast().line, plugins::SeVisibleLines(w));
}

TEST_F(SeWindowTest, CopyAndPasteGoThroughTheClipboard)
{
    WindowRef w = Editor("line1\nline2\nline3");
    plugins::SeText* t = plugins::SeTextOf(w);
    t->SetSelection({ 0, 0 }, { 1, 5 });
    EXPECT_FALSE(gWinTracking->ProcessMenu(kCmdCopy)); // The application has nothing more to do.
    ScrapRef scrap = nullptr;
    ASSERT_EQ(GetCurrentScrap(&scrap), noErr);
    int32_t size = 0;
    // Asks for the size first, so the string is large enough before the data is copied into it.
    ASSERT_EQ(GetScrapFlavorSize(scrap, FourCC("TEXT"), &size), noErr);
    std::string clip(size_t(size), '\0');
    ASSERT_EQ(GetScrapFlavorData(scrap, FourCC("TEXT"), &size, clip.data()), noErr);
    EXPECT_EQ(clip, "line1\rline2");

    // Removes the text the copy above put there, so that the paste finds none.
    ASSERT_EQ(ClearCurrentScrap(), noErr);
    EXPECT_FALSE(gWinTracking->ProcessMenu(kCmdPaste)) << "no text: the chat window pastes";
    ASSERT_EQ(GetCurrentScrap(&scrap), noErr);
    // The 6 is the length in bytes, with CR LF counting as two.
    ASSERT_EQ(PutScrapFlavor(scrap, FourCC("TEXT"), 0, 6, "a\r\nb\rc"), noErr);
    // Two equal positions drop the selection from the copy step; otherwise the paste would replace
    // it.
    t->SetSelection({}, {});
    t->SetCaret(2, 0);
    EXPECT_TRUE(gWinTracking->ProcessMenu(kCmdPaste));
    EXPECT_EQ(t->Text(), "line1\nline2\na\nb\ncline3");

    // Ending at column 0 of the next line takes in the line break, so the cut removes the first
    // line whole and leaves no empty one.
    t->SetSelection({ 0, 0 }, { 1, 0 });
    EXPECT_FALSE(gWinTracking->ProcessMenu(kCmdCut));
    EXPECT_EQ(t->Text(), "line2\na\nb\ncline3");
}

TEST_F(SeWindowTest, ClosingWithUnsavedChangesAsksFirst)
{
    struct CaseRec {
        char const* button;   // The answer; null when nothing may be asked.
        bool edit;
        bool closes;
        int saves;
    };
    // An unchanged text closes without a question. Cancel keeps the window and the changes, Don't
    // Save closes without calling the save callback, and Save calls it once and then closes.
    CaseRec const cases[] = {
        { nullptr, false, true, 0 },
        { "Cancel", true, false, 0 },
        { "Don't Save", true, true, 0 },
        { "Save", true, true, 1 },
    };
    // Static because the hook below is a lambda without captures, which can use only variables of
    // static storage.
    static char const* answer = nullptr;
    static int asked = 0;
    for (CaseRec const& c : cases) {
        SCOPED_TRACE(c.button ? c.button : "unchanged");
        // Cleared in place, since the editors hold the address of this record.
        m_saved = SavedRec {};
        g_closed = 0;
        asked = 0;
        WindowRef w = Editor("abc");
        if (c.edit) {
            m_screen->Text("x");
            Pass();
        }
        answer = c.button;
        // The hook may run many times while the program waits. Only a click that found its button
        // is counted, so asked tells how often a question was answered.
        platform::SetWaitHook([] {
            if (answer && platform::ClickDialogButton(answer))
                ++asked;
        });
        EXPECT_TRUE(platform::ClickWindowBox(w, inGoAway));
        Pass();
        platform::SetWaitHook(nullptr);
        EXPECT_EQ(asked, c.button ? 1 : 0);
        EXPECT_EQ(m_saved.calls, c.saves);
        // SeTextOf gives null once the window is no longer an open editor.
        EXPECT_EQ(plugins::SeTextOf(w) == nullptr, c.closes);
        EXPECT_EQ(g_closed, c.closes ? 1 : 0);
        if (c.closes)
            Closed(w);
        else
            SeClose(w), Closed(w); // The opener closes without asking.
    }
    EXPECT_EQ(seNumWindows, 0);
}

TEST_F(SeWindowTest, TheGutterNumbersTheLinesAndTheSelectionIsHighlighted)
{
    WindowRef w = Editor("first\nsecond");
    plugins::SeText* t = plugins::SeTextOf(w);
    Rect const c = Content(w);
    auto rgb = [](uint32_t p) { return p & 0xFFFFFF; };
    // The text starts 32 pixels down; 3 more is inside the first line.
    int16_t const row1 = int16_t(32 + 3);
    EXPECT_EQ(rgb(HeadlessScreen::WindowPixel(w, 2, row1)), 0xECECECu) << "the number column";
    EXPECT_EQ(rgb(HeadlessScreen::WindowPixel(w, 200, row1)), 0xFFFFFFu) << "right of the text";
    // Some pixel of the number column's right part is dark: the digit 1.
    bool digit = false;
    // Searches an area for one dark pixel instead of testing a fixed point, so the check doesn't
    // depend on the exact shape of the digit.
    for (int16_t x = 20; x < 35 && !digit; ++x)
        for (int16_t y = 32; y < 44 && !digit; ++y)
            digit = rgb(HeadlessScreen::WindowPixel(w, x, y)) < 0x808080u;
    EXPECT_TRUE(digit);
    // A selection from the first line on paints that line right to the edge of the text area.
    t->SetSelection({ 0, 0 }, { 1, 1 });
    Rect port;
    GetWindowPortBounds(w, &port);
    // The selection was set straight on the text model, so the test itself marks the window for
    // redrawing before it reads pixels again.
    InvalWindowRect(w, &port);
    Pass();
    m_screen->ServeUpdates();
    // The first line is selected through its line break, so the highlight runs on to the edge. In
    // the second line the selection ends after one character, and this far right it stays white.
    EXPECT_EQ(rgb(HeadlessScreen::WindowPixel(w, 200, row1)), 0xB4D5FEu);
    EXPECT_EQ(rgb(HeadlessScreen::WindowPixel(w, 200, int16_t(row1 + 14))), 0xFFFFFFu) << "past the last line's end";
    (void)c;
}

TEST_F(SeWindowTest, QuittingAsksOnlyForEditorsWithChanges)
{
    WindowRef unchanged = Editor("same");
    WindowRef changed = Editor("abc");
    // Goes to the editor opened last. Its caret stands at the start, which makes the text "xabc".
    m_screen->Text("x");
    Pass();
    ASSERT_TRUE(plugins::SeTextOf(changed)->Modified());
    static char const* answer = nullptr;
    static int asked = 0;
    platform::SetWaitHook([] {
        if (platform::ClickDialogButton(answer))
            ++asked;
    });
    answer = "Cancel";
    EXPECT_FALSE(plugins::SeConfirmQuit());
    EXPECT_EQ(asked, 1);
    EXPECT_NE(plugins::SeTextOf(changed), nullptr);
    answer = "Save";
    EXPECT_TRUE(plugins::SeConfirmQuit());
    // One question per call: the unchanged editor was never asked about.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(m_saved.text, "xabc");
    EXPECT_EQ(plugins::SeTextOf(changed), nullptr);
    // SeConfirmQuit has closed this one after saving. The unchanged editor stays in the list for
    // TearDown.
    Closed(changed);
    EXPECT_NE(plugins::SeTextOf(unchanged), nullptr) << "nothing to save: left for the program's end";
    platform::SetWaitHook(nullptr);
}

TEST_F(SeWindowTest, ActivationOffersCutCopyAndPasteAndTheCaretPullsTheViewSideways)
{
    Str255 title, item;
    platform::ToPascal("Edit", title);
    platform::ToPascal("Item", item);
    MenuRef menu = NewMenu(231, title);
    for (uint16_t command : { kCmdCut, kCmdCopy, kCmdPaste }) {
        AppendMenu(menu, item);
        ASSERT_EQ(SetMenuItemCommandID(menu, CountMenuItems(menu), command), noErr);
    }
    InsertMenu(menu, 0);
    // Takes the menu out of the menu bar and then frees it when the test ends, also when a later
    // ASSERT returns early, so the next tests don't find it.
    struct MenuGone {
        MenuRef m;
        ~MenuGone()
        {
            DeleteMenu(231);
            DisposeMenu(m);
        }
    } gone { menu };
    // Looks the item up by its command, as the editor has to, and reads its state. An item that
    // isn't found counts as disabled.
    auto enabled = [&](uint16_t command) {
        MenuRef m = nullptr;
        MenuItemIndex index = 0;
        EXPECT_EQ(GetIndMenuItemWithCommandID(menu, command, 1, &m, &index), noErr);
        return m && IsMenuItemEnabled(m, index);
    };
    WindowRef w = Editor("short");
    auto funcs = reinterpret_cast<WinFuncRec const*>(*gWinTracking->GetWindowFuncs(w));
    EventRecord event {};
    // The handlers are called directly, first to deactivate and then to activate, so the items are
    // seen to change both ways whatever state opening the window left.
    Boolean handled = false;
    (void)funcs->evDeActivate(w, 0, &event, &handled);
    for (uint16_t command : { kCmdCut, kCmdCopy, kCmdPaste })
        EXPECT_FALSE(enabled(command)) << command;
    (void)funcs->evActivate(w, 0, &event, &handled);
    for (uint16_t command : { kCmdCut, kCmdCopy, kCmdPaste })
        EXPECT_TRUE(enabled(command)) << command;

    // Typing past the right edge scrolls the text left to keep the caret in view.
    EXPECT_EQ(plugins::SeHScroll(w), 0);
    for (int i = 0; i < 12; ++i) {
        m_screen->Text("wwwwwwwwww");
        Pass();
    }
    // 12 times 10 typed characters plus the 5 of "short". This makes sure all the typing arrived
    // before the scrolling is judged.
    ASSERT_EQ(plugins::SeTextOf(w)->Text().size(), 125u);
    int32_t const scrolled = plugins::SeHScroll(w);
    EXPECT_GT(scrolled, 0);
    // Back to the start of the line: the view follows.
    for (int i = 0; i < 130; ++i) {
        // The caret stands at column 120, so 130 steps are more than enough; the extra ones stay
        // at the line's start.
        m_screen->Key(80); // Left.
        Pass();
    }
    EXPECT_EQ(plugins::SeHScroll(w), 0);
}
