// The keys of the chat window that reach the room's users: Return sends the entry line, the
// up and down arrows browse the line history, and with the entry inactive the arrows walk the
// own avatar.

#include "chat/cw_users.h"

#include "platform/event/event.h"
#include "platform/qd/qd.h"
#include "platform/textedit/textedit.h"

#include <vector>

namespace {

// Puts a line into the entry and shows it at once (TESetText does not draw).
void cwShowLine(CwInfoHdl record, TEHandle te, uint8_t const* line)
{
    TESetText(line + 1, line[0], te);
    TESetSelect(line[0], line[0], te);
    Rect r = (*record)->entryRect;
    EraseRect(&r);
    TEUpdate(&r, te);
}

}

bool chat::EntryKey(CwInfoHdl record, uint8_t key, bool)
{
    TEHandle te = (*record)->entry;
    if (!te)
        return false;
    switch (key) {
    case kReturnCharCode:
    case kEnterCharCode: {
        Handle text = (*te)->hText;
        std::vector<uint8_t> line;
        if (text && (*te)->teLength > 0)
            line.assign(reinterpret_cast<uint8_t const*>(*text), reinterpret_cast<uint8_t const*>(*text) + (*te)->teLength);
        if (SendEntryLine(record, line.data(), line.size())) {
            uint8_t const empty[1] = { 0 };
            cwShowLine(record, te, empty);
        }
        return true;
    }
    case kUpArrowCharCode:
    case kDownArrowCharCode: {
        uint8_t line[256];
        if (BrowseHistory(record, key == kUpArrowCharCode, line))
            cwShowLine(record, te, line);
        return true;
    }
    default:
        return false;
    }
}

bool chat::EntryInactiveArrow(CwInfoHdl record, uint8_t key, int16_t step)
{
    if ((*record)->glContext)
        return key >= kLeftArrowCharCode && key <= kDownArrowCharCode;
    switch (key) {
    case kLeftArrowCharCode:
        WalkOwnAvatar(record, int16_t(-step), 0);
        return true;
    case kRightArrowCharCode:
        WalkOwnAvatar(record, step, 0);
        return true;
    case kUpArrowCharCode:
        WalkOwnAvatar(record, 0, int16_t(-step));
        return true;
    case kDownArrowCharCode:
        WalkOwnAvatar(record, 0, step);
        return true;
    default:
        return false;
    }
}
