/*
 * Draws lists, their frames and engraved box labels into the current port, so the caller picks the
 * port and font first. A new list takes its row height from that port's font. Drawing a list
 * switches the port to the rows' colours while they are erased and updated, and leaves it in the
 * window's colours, whereas drawing a label puts back the foreground colour it found.
 */
#include "admin/ad_panel.h"

#include "shell/brm_list_defs.h"
#include "shell/cm_colors.h"
#include "shell/dvf_framework.h"
#include "platform/resource/resource.h"
#include "platform/text/text.h"

#include <algorithm>

namespace admin {

void PanelListColors(bool list)
{
    RGBColor const black { 0, 0, 0 };
    RGBForeColor(list ? &CMTextGrnClr : &black);
    RGBBackColor(list ? &black : &CMVBackClr);
}

ListHandle PanelNewList(WindowRef window, Rect const& view, bool check)
{
    FontInfo fi;
    GetFontInfo(&fi);
    // A font that reports no height still gives rows of one pixel, not zero.
    int16_t cell = int16_t(std::max(1, fi.ascent + fi.descent + fi.leading));
    ListBounds const rows { 0, 0, 0, 1 };
    ListDefSpec const def { kListDefProcPtr, check ? chkLstProc : defListDefProc };
    ListHandle list = nullptr;
    if (CreateCustomList(&view, &rows, Point { cell, int16_t(view.right - view.left) }, &def, window, true, false, false,
            true, &list)
        != noErr)
        return nullptr;
    (**list).selFlags = int8_t(lOnlyOne);
    return list;
}

std::string PanelIndString(int16_t id, int16_t index)
{
    Str255 s;
    GetIndString(s, id, index);
    // Byte 0 of a Pascal string is its length: "Save" has 4 in s[0] and its text from s[1].
    return std::string(reinterpret_cast<char const*>(s + 1), s[0]);
}

void PanelDrawList(ListHandle list)
{
    if (!list)
        return;
    Rect frame = (**list).rView;
    InsetRect(&frame, -1, -1);
    // With the outset above, the frame's right edge lies 16 pixels past the rows, which leaves the
    // scroll bar inside it.
    frame.right = int16_t(frame.right + 15);
    PanelListColors(false);
    DVF_Frame3d(&frame, 1);
    PanelListColors(true);
    EraseRect(&(**list).rView);
    LUpdate(nullptr, list);
    PanelListColors(false);
}

void PanelDrawBoxLabel(std::string const& label, int16_t h, int16_t v, bool enabled, bool checked)
{
    RGBColor saved;
    GetForeColor(&saved);
    RGBForeColor(&CMFrameLightClr);
    MoveTo(h, v);
    DrawText(label.data(), 0, int16_t(label.size()));
    if (enabled) {
        RGBColor const black { 0, 0, 0 };
        RGBColor const white { 0xFFFF, 0xFFFF, 0xFFFF };
        RGBForeColor(checked ? &black : &white);
        MoveTo(int16_t(h - 1), int16_t(v - 1));
        DrawText(label.data(), 0, int16_t(label.size()));
    }
    RGBForeColor(&saved);
}

}
