// The program's list definitions.

#include "shell/brm_list_defs.h"

#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cstring>

namespace {

// Draws list cells on the draw and highlight messages and ignores other messages. Both procedures
// take a cell's byte range through blCellBytes, which clips it to the cells handle, copy the bytes
// to a stack buffer and pass them to blDrawFitted. The rectangle is erased before the data is
// looked at, so an empty cell still clears its old pixels. defListDefProc changes the port's
// colours around this work and puts them back, while chkLstProc uses the colours as it finds them.
constexpr int16_t kDefListMaxText = 255;
constexpr uint8_t kCheckMark = 0xC3; // Mac Roman's check mark.

// Draws text from (h, baseline), condensed when it is wider than the room to right.
void blDrawFitted(char const* text, int16_t length, int16_t h, int16_t baseline, int16_t right)
{
    int16_t face = normal;
    // The width is measured before the face changes, so the port should already be in the plain
    // face. With h 16 and right 100 the room is 84: a width of 84 stays normal, 85 is condensed.
    // Text still too wide after that is not shortened.
    if (TextWidth(text, 0, length) > right - h)
        face = condense;
    TextFace(face);
    MoveTo(h, baseline);
    DrawText(text, 0, length);
    TextFace(normal);
}

// The cell's bytes, when the cells handle holds them: a cell that claims more than the handle
// holds is cut to what is there.
int16_t blCellBytes(ListHandle list, int16_t dataOffset, int16_t dataLen, char const** out)
{
    *out = nullptr;
    Handle cells = (**list).cells;
    if (!cells || dataLen <= 0 || dataOffset < 0)
        return 0;
    Size size = GetHandleSize(cells);
    if (dataOffset >= size)
        return 0;
    *out = *cells + dataOffset;
    // For a 100-byte handle, offset 90 and length 20 give 10.
    return int16_t(std::min<Size>(dataLen, size - dataOffset));
}

void blDrawText(Rect const* cellRect, int16_t dataOffset, int16_t dataLen, ListHandle list)
{
    EraseRect(cellRect);
    char const* data = nullptr;
    int16_t length = std::min(kDefListMaxText, blCellBytes(list, dataOffset, dataLen, &data));
    if (length <= 0)
        return;
    FontInfo fi;
    GetFontInfo(&fi);
    Point indent = (**list).indent;
    // The text is copied out first: drawing may move memory.
    char text[kDefListMaxText];
    std::memcpy(text, data, size_t(length));
    blDrawFitted(text, length, int16_t(cellRect->left + indent.h), int16_t(cellRect->top + indent.v + fi.ascent),
        cellRect->right);
}

}

void defListDefProc(int16_t message, Boolean selected, Rect* cellRect, Cell, int16_t dataOffset, int16_t dataLen,
    ListHandle list)
{
    if (!cellRect || !list || !*list)
        return;
    if (message != lDrawMsg && message != lHiliteMsg)
        return;
    RGBColor fore, back;
    GetForeColor(&fore);
    GetBackColor(&back);
    if (message == lHiliteMsg || selected) {
        // The exchange has to come before blDrawText, whose EraseRect fills the cell with the
        // current back colour.
        RGBForeColor(&back);
        RGBBackColor(&fore);
    }
    blDrawText(cellRect, dataOffset, dataLen, list);
    RGBForeColor(&fore);
    RGBBackColor(&back);
}

void chkLstProc(int16_t message, Boolean, Rect* cellRect, Cell, int16_t dataOffset, int16_t dataLen, ListHandle list)
{
    if (!cellRect || !list || !*list)
        return;
    if (message != lDrawMsg && message != lHiliteMsg)
        return;
    EraseRect(cellRect);
    char const* data = nullptr;
    int16_t length = std::min(kChkLstCellMax, blCellBytes(list, dataOffset, dataLen, &data));
    if (length <= 0)
        return;
    bool checked = data[0] != 0;
    char text[kChkLstCellMax];
    // The string ends at its first null or at the cell's end, at most 64 bytes after the flag. A
    // cell of one byte has empty text but still gets its mark.
    int16_t textLength = int16_t(strnlen(data + 1, size_t(length - 1)));
    std::memcpy(text, data + 1, size_t(textLength));
    FontInfo fi;
    GetFontInfo(&fi);
    int16_t baseline = int16_t(cellRect->top + (**list).indent.v + fi.ascent);
    blDrawFitted(text, textLength, int16_t(cellRect->left + kChkLstTextInset), baseline, cellRect->right);
    char const mark[3] = { char(kCheckMark), 0, 0 };
    MoveTo(cellRect->left, baseline);
    if (checked)
        DrawText(mark, 0, 1);
    else
        DrawText("   ", 0, 3);
}
