// Window placement and the error alert.

#include "shell/dvf_framework.h"
#include "platform/cursor/cursor.h"
#include "platform/dialog/dialog.h"
#include "platform/event/event.h"
#include "platform/pstring.h"
#include "platform/region/region.h"
#include "platform/resource/resource.h"
#include "platform/thread/thread.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void MsSetWindowPos(WindowRef window, Point where)
{
    // A saved position whose coordinates add up to zero is the mark of "never placed".
    if (!window || where.h + where.v == 0)
        return;
    MoveWindow(window, where.h, where.v, false);
    Rect content {};
    if (GetWindowBounds(window, kWindowContentRgn, &content) != noErr)
        return;
    if (content.bottom <= content.top)
        content.bottom = int16_t(content.top + 20);
    if (content.right <= content.left)
        content.right = int16_t(content.left + 20);
    RgnHandle desk = GetGrayRgn();
    if (!desk)
        return;
    Point topLeft { content.top, content.left };
    if (!RectInRgn(&content, desk) || !PtInRgn(topLeft, desk))
        MoveWindow(window, 45, 45, false);
}

namespace {

void dvfShowErrorAlert(int16_t listID, int16_t index, va_list args)
{
    if (ErrorDisplayed)
        return;
    if (listID == 0) {
        listID = kErrorStrListID;
        index = 1;
    }
    Str255 format;
    GetIndString(format, listID, index);
    char cFormat[256];
    std::memcpy(cFormat, format + 1, format[0]);
    cFormat[format[0]] = '\0';
    // Mac Roman has one byte a character, so cutting at 255 bytes never splits a character.
    char text[256];
    std::vsnprintf(text, sizeof text, cFormat, args);
    Str255 param;
    platform::ToPascal(text, param);
    unsigned char const empty[1] = { 0 };
    ParamText(param, empty, empty, empty);
    Cursor arrow;
    SetCursor(GetQDGlobalsArrow(&arrow));
    ErrorDisplayed = 1;
    (void)StopAlert(kErrorAlertID, erFilter); // Ignored: the alert has one button.
    ErrorDisplayed = 0;
}

}

void DisplayErrorStr(int16_t listID, int16_t index, ...)
{
    va_list args;
    va_start(args, index);
    dvfShowErrorAlert(listID, index, args);
    va_end(args);
}

void DVF_DisplayError(int16_t listID, int16_t index, uint32_t code)
{
    char desc[kErrorDescSize];
    desc[0] = '\0';
    DisplayErrorStr(listID, index, GetErrorDesc(desc, sizeof desc, code));
}

Boolean erFilter(DialogRef dialog, EventRecord* event, int16_t* itemHit)
{
    if (dialog)
        HiliteWindow(GetDialogWindow(dialog), true);
    (void)YieldToAnyThread(); // Ignored: always noErr.
    if (event && (event->what == keyDown || event->what == autoKey) && !(event->modifiers & cmdKey)) {
        char c = char(event->message & charCodeMask);
        if (c == 13 || c == 3) {
            if (itemHit)
                *itemHit = 1;
            return true;
        }
    }
    return false;
}
