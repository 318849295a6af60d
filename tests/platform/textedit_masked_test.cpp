// A masked TextEdit field: what is typed is kept, one bullet a character is shown and measured,
// and the text never reaches the scrap.

#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "platform/textedit/textedit.h"
#include "platform/window/window.h"
#include "tests/platform/menu_dialog_fixture.h"

#include <string>

using namespace menutest;

namespace {

class MaskedFieldTest : public HeadlessTest {
protected:
    void SetUp() override
    {
        HeadlessTest::SetUp();
        Rect bounds { 60, 60, 160, 360 };
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &m_window), noErr);
        SetPortWindowPort(m_window);
        TextFont(applFont);
        TextSize(12);
        Rect field { 10, 10, 26, 290 };
        m_te = TENew(&field, &field);
        ASSERT_NE(m_te, nullptr);
        TEActivate(m_te);
    }
    void TearDown() override
    {
        TEDispose(m_te);
        DisposeWindow(m_window);
        HeadlessTest::TearDown();
    }

    std::string Text() const { return std::string(*(**m_te).hText, size_t((**m_te).teLength)); }
    int16_t CaretOffset(int16_t h) { return platform::TEOffsetOfPoint(m_te, Point { 15, h }); }

    WindowRef m_window = nullptr;
    TEHandle m_te = nullptr;
};

TEST_F(MaskedFieldTest, KeepsTheTextMeasuresBulletsAndCopiesNothing)
{
    platform::TESetMasked(m_te, true);
    for (char c : std::string("WWi"))
        TEKey(uint8_t(c), m_te);
    EXPECT_EQ(Text(), "WWi");
    // Every character is as wide as a bullet: the caret positions fall at equal steps.
    int16_t bullet = CharWidth(char(0xA5));
    ASSERT_GT(bullet, 0);
    EXPECT_EQ(CaretOffset(int16_t(10 + bullet * 2 + 1)), 2);
    EXPECT_EQ(CaretOffset(int16_t(10 + bullet * 3 + 1)), 3);

    // Left, backspace: the hidden text loses the character before the caret.
    TEKey(28, m_te);
    TEKey(8, m_te);
    EXPECT_EQ(Text(), "Wi");

    platform::TESetMasked(m_te, false);
    TESetSelect(0, 0, m_te);
    TECopy(m_te); // An empty scrap to start from.
    platform::TESetMasked(m_te, true);
    TESetSelect(0, 2, m_te);
    TECopy(m_te);
    EXPECT_EQ(TEGetScrapLength(), 0) << "a password never reaches the scrap";
    TECut(m_te);
    EXPECT_EQ(Text(), "") << "cut still removes the selection";

    platform::TESetMasked(m_te, false);
    TEInsert("Wi", 2, m_te);
    TESetSelect(0, 2, m_te);
    TECopy(m_te);
    EXPECT_EQ(TEGetScrapLength(), 2);
}

}
