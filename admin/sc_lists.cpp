// The server console's data side: the world's replies, selection, applying field texts, the
// clicks on lists and boxes, and the commands (Save sending what changed).

#include "admin/cr_create_room.h"
#include "admin/sc_console.h"
#include "admin/sc_internal.h"
#include "admin/ad_panel.h"
#include "chat/cw_requests.h"
#include "chat/cw_upload.h"
#include "platform/control/control.h"
#include "platform/pstring.h"
#include "platform/qd/qd.h"
#include "platform/textedit/textedit.h"
#include "shell/brm_list_defs.h"
#include "shell/cm_colors.h"
#include "shell/dvf_files.h"
#include "shell/dvf_framework.h"
#include "shell/ma_prefs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// ScDirInfo takes this scheme off the address for display, and scSave puts it back when the
// operator has edited the address.
constexpr char const kScPrefix[] = "brelm://";
// sizeof counts the terminator, so one is taken off: the prefix is 8 characters long.
constexpr size_t kScPrefixLength = sizeof kScPrefix - 1;
// The longest file name accepted, in bytes. The upload, both file choosers and the file name
// fields (3 and 11) hold to the same limit, so an entry cannot be given by hand a name that the
// upload would turn down.
constexpr size_t kScUploadMax = 31;
// The ban restriction bits of boxes 3 to 8.
constexpr uint32_t kScBanBits[6] = { 0x1, 0x2, 0x4, 0x8, 0x10, 0x80000000u };
// The rating each pop-up (menus 67 to 70) shows.
constexpr int kScPopRating[4] = { 3, 1, 0, 2 };

// A copy's name field (which need not hold its terminator) as a string.
template <size_t N>
std::string scName(char const (&field)[N])
{
    // strnlen stops at N, so a field filled to its last byte is read whole and no further.
    return std::string(field, strnlen(field, N));
}

// Cuts text to at most N - 1 bytes, so the field always ends in a zero. The text must not lie
// inside the field itself, because memcpy does not allow overlap.
template <size_t N>
void scPut(char (&field)[N], char const* text, size_t maxChars = N - 1)
{
    size_t n = std::min({ std::strlen(text), N - 1, maxChars });
    std::memcpy(field, text, n);
    // The whole tail is cleared, not just one terminator, so nothing of a longer earlier value
    // stays behind in a record that is later encoded and sent.
    std::memset(field + n, 0, N - n);
}

// Replaces a list's rows with texts (drawing held until the end).
void scSetRows(ScInfoRec* info, int l, std::vector<std::string> const& rows, bool check)
{
    // Rebuilding drops the list's selection along with its rows, so callers select a row again
    // afterwards. A list that was not made is skipped.
    ListHandle list = info->lists[l];
    if (!list)
        return;
    platform::PortSaver saver;
    SetPortWindowPort(info->window);
    admin::PanelListColors(true);
    LSetDrawingMode(false, list);
    // A count of 0 makes the List Manager delete all rows.
    LDelRow(0, 0, list);
    // Rows are numbered with int16_t, so anything past INT16_MAX is left out of the display. The
    // copy itself keeps all its entries.
    int16_t count = int16_t(std::min<size_t>(rows.size(), INT16_MAX));
    if (count)
        (void)LAddRow(count, 0, list); // Ignored: rows start at 0.
    for (int16_t i = 0; i < count; ++i) {
        if (check) {
            // A check row keeps its mark in byte 0 and its name from byte 1 on. The copy stops at
            // kChkLstCellMax - 2 characters so that the last byte stays zero. Rows start out
            // unchecked until scShowMasks sets byte 0.
            char cell[kChkLstCellMax] {};
            std::memcpy(cell + 1, rows[size_t(i)].data(), std::min<size_t>(rows[size_t(i)].size(), kChkLstCellMax - 2));
            LSetCell(cell, kChkLstCellMax, Cell { i, 0 }, list);
        } else {
            LSetCell(rows[size_t(i)].data(), int16_t(std::min<size_t>(rows[size_t(i)].size(), 255)), Cell { i, 0 }, list);
        }
    }
    LSetDrawingMode(true, list);
    admin::PanelListColors(false);
}

// Changes one row's text in place after an edit, which leaves the other rows and the selection
// alone, where scSetRows would rebuild them all. It writes plain text from byte 0, so it does not
// suit the check lists.
void scSetRow(ScInfoRec* info, int l, int16_t row, std::string const& text)
{
    if (ListHandle list = info->lists[l]) {
        platform::PortSaver saver;
        SetPortWindowPort(info->window);
        admin::PanelListColors(true);
        LSetCell(text.data(), int16_t(std::min<size_t>(text.size(), 255)), Cell { row, 0 }, list);
        admin::PanelListColors(false);
    }
}

void scSelectRow(ScInfoRec* info, int l, int16_t row)
{
    ListHandle list = info->lists[l];
    if (!list)
        return;
    platform::PortSaver saver;
    SetPortWindowPort(info->window);
    admin::PanelListColors(true);
    Cell cell { 0, 0 };
    // LGetSelect looks for the next selected cell from the given one onwards. Moving down a row
    // after each find clears a selection of several rows in a single pass.
    while (LGetSelect(true, &cell, list)) {
        LSetSelect(false, cell, list);
        ++cell.v;
    }
    // With row -1 the old selection has been cleared and nothing new is chosen.
    if (row >= 0) {
        LSetSelect(true, Cell { row, 0 }, list);
        // LAutoScroll brings the first selected cell into view, which is the new row because the
        // earlier selection was cleared above.
        LAutoScroll(list);
    }
    admin::PanelListColors(false);
}

// The check rows of the command or permission list from the selected group's masks.
void scShowMasks(ScInfoRec* info)
{
    // Redraws the marks of both lists from the masks, which are the real state; the cells merely
    // show them. With no valid group selected the mask stays 0 and the rows are all unchecked.
    // Call it after the group, its masks or the rows have changed.
    for (int l : { int(kScListCmds), int(kScListPerms) }) {
        ListHandle list = info->lists[l];
        if (!list)
            continue;
        auto const& entries = l == kScListCmds ? info->commands : info->permissions;
        uint32_t mask = 0;
        if (info->selectedGroup >= 0 && size_t(info->selectedGroup) < info->groups.size()) {
            ScGroupEntryRec const& g = info->groups[size_t(info->selectedGroup)];
            mask = l == kScListCmds ? g.cmdMask : g.permMask;
        }
        platform::PortSaver saver;
        SetPortWindowPort(info->window);
        admin::PanelListColors(true);
        // Entries and rows are matched by position. The loop stops at the shorter of the two,
        // since a list can show fewer rows than there are entries.
        for (size_t i = 0; i < entries.size() && i < size_t(LRowCount(list)); ++i) {
            char cell[kChkLstCellMax] {};
            int16_t length = kChkLstCellMax;
            // The cell is read first so that the name after byte 0 survives when it is written
            // back.
            LGetCell(cell, &length, Cell { int16_t(i), 0 }, list);
            // With mask 0x5, an entry whose bit is 0x4 gets a mark and one whose bit is 0x2 does
            // not.
            cell[0] = (mask & entries[i].bit) ? 1 : 0;
            LSetCell(cell, kChkLstCellMax, Cell { int16_t(i), 0 }, list);
        }
        admin::PanelListColors(false);
    }
}

void scRefused(ScInfoRec* info)
{
    CwLogError(info->chatWindow, kScListText, paramErr);
}

void scEnable(ControlRef c, bool on)
{
    if (c)
        HiliteControl(c, on ? kControlNoPart : kControlInactivePart);
}

void scEnableBanBoxes(ScInfoRec* info, bool on)
{
    // These boxes have a meaning only while a ban is selected. scToggleBox turns away a disabled
    // box, so switching them off here also protects the copy from stray toggles.
    for (int box = 3; box <= 8; ++box)
        if (info->boxes[box])
            info->boxes[box]->enabled = on ? 1 : 0;
}

std::string scFieldText(ScInfoRec* info, int f)
{
    // The buffer fits the longest text that scProcessText stores, 1023 bytes for field 4, plus the
    // terminator. For the password field this returns the masking characters; the real text is in
    // hidden.
    char text[1024];
    chat::GetTextFieldText(&info->fields[f].field, text, sizeof text);
    return text;
}

// The focus field's text, when one of fields shows an entry about to go, is not applied again.
void scClearFields(ScInfoRec* info, std::initializer_list<int> fields)
{
    for (int f : fields)
        ScSetField(info, f, "");
}

void scApplyBox(ScInfoRec* info, int box)
{
    // Copies a box's state into the record, so the state must already be flipped when this is
    // called. Box 0 stores its flag directly, while boxes 1 and 2 store the opposite of what they
    // show, matching the way ScDirInfo sets them.
    GrpButtonCls* b = info->boxes[box];
    bool checked = b->state == kScBoxChecked;
    if (box == 0) {
        info->dir.flags[0] = checked ? 1 : 0;
        info->dirDirty = 1;
    } else if (box <= 2) {
        info->dir.flags[box] = checked ? 0 : 1;
        info->dirDirty = 1;
    } else if (box <= 8) {
        if (info->selectedBan < 0 || size_t(info->selectedBan) >= info->bans.size())
            return;
        // A set bit is a restriction and shows as an unchecked box. From mask 0x5, unchecking box
        // 4 (bit 0x2) gives 0x7, and checking box 3 (bit 0x1) then gives 0x6.
        uint32_t& mask = info->bans[size_t(info->selectedBan)].values[8];
        uint32_t bit = kScBanBits[box - 3];
        mask = checked ? (mask & ~bit) : (mask | bit);
        info->bansDirty = 1;
    } else {
        // The "not rated" box has no copy of its own in the record until scSave reads its state,
        // so marking the ratings is enough here.
        info->ratingsDirty = 1;
    }
}

void scUpload(ScInfoRec* info, FSSpec const& file, int f)
{
    // The name sent is the one in the field at this moment, not the chosen file's own name, so the
    // operator can upload a file under another name.
    std::string name = scFieldText(info, f);
    // A longer name would be cut on the wire while the list names the whole one.
    if (name.empty() || name.size() > kScUploadMax) {
        CwLogError(info->chatWindow, "uploading file", paramErr);
        return;
    }
    if (OSErr err = CwUpload(info->chatWindow, &file, name.c_str(), 0, 0); err != noErr)
        CwLogError(info->chatWindow, "uploading file", err);
}

void scSave(ScInfoRec* info)
{
    // Typed text reaches the copies only through scProcessText. Without this call, an edit in the
    // field that still has the focus would be missing from what is sent.
    scProcessText(info);
    WindowRef w = info->chatWindow;
    // A failed send is logged and the remaining lists are still tried, so one error does not hold
    // back the others.
    auto sent = [&](char const* what, OSErr err) {
        if (err != noErr)
            CwLogError(w, what, err);
    };
    if (info->dirDirty) {
        // Works on a second copy because info->dir holds the shortened texts shown in the fields.
        // The full addresses are put together in out and the fields stay as they are.
        ScDirInfoRec out = info->dir;
        std::string world = info->addressChanged ? std::string(kScPrefix) + scName(info->dir.worldURL) : info->receivedWorld;
        scPut(out.worldURL, world.c_str());
        std::string picture = info->receivedPicture;
        // A changed picture is named by the chat window's base URL followed directly by the file
        // name. An unchanged one keeps its full received URL, which may point somewhere else.
        if (info->pictureChanged) {
            char base[256] {};
            CwGetBaseUrl(w, base);
            picture = std::string(base) + scName(info->dir.pictureURL);
        }
        scPut(out.pictureURL, picture.c_str(), 511);
        std::vector<uint8_t> bytes = ScEncodeDirInfo(out);
        sent("sending directory", CwSendDirInfo(w, bytes.data()));
        info->dirDirty = 0;
    }
    if (info->bansDirty) {
        std::vector<uint8_t> bytes = ScEncodeBanList(info->bans);
        sent("sending bans", CwSendBanList(w, bytes.data(), uint32_t(bytes.size())));
    }
    if (info->groupsDirty) {
        std::vector<uint8_t> bytes = ScEncodeGroupList(info->groups);
        sent("sending groups", CwSendGroupList(w, bytes.data(), uint32_t(bytes.size())));
    }
    if (info->usersDirty) {
        std::vector<uint8_t> bytes = ScEncodeAuthList(info->users);
        sent("sending users", CwSendAuthList(w, bytes.data(), uint32_t(bytes.size())));
    }
    if (info->soundsDirty) {
        std::vector<uint8_t> bytes = ScEncodeSoundList(info->sounds.data(), uint32_t(info->sounds.size()));
        sent("sending sounds", CwSendSoundList(w, bytes.data(), uint32_t(bytes.size())));
    }
    if (info->ratingsDirty) {
        PrCl_RatingRec out = info->rating;
        // The box says "not rated", so a checked box gives 0. An unchecked box, or one that does
        // not exist, gives 1.
        out.rated = info->boxes[9] && info->boxes[9]->state == kScBoxChecked ? 0 : 1;
        // Pop-ups the operator did not touch keep the received rating, including values the menu
        // cannot show. Item 3 chosen in pop-up 0 is stored as ratings[3] = 2, because items count
        // from 1 and ratings from 0.
        for (int k = 0; k < 4; ++k)
            if (info->ratingChosen[k] && info->controls[kScRating67 + k])
                out.ratings[kScPopRating[k]] = int16_t(GetControlValue(info->controls[kScRating67 + k]) - 1);
        std::vector<uint8_t> bytes = ScEncodeRatings(out);
        sent("sending ratings", CwSendRatings(w, bytes.data(), uint32_t(bytes.size())));
    }
}

// The row taking the place of a deleted one, else the one before, else none.
int16_t scAfterDelete(size_t row, size_t countAfter)
{
    // If row 1 of 5 goes, row 1 is selected again and now holds the next entry. If row 4 of 5
    // goes, min(4, 3) gives row 3. An emptied list gives -1.
    if (countAfter == 0)
        return -1;
    return int16_t(std::min(row, countAfter - 1));
}

void scDeleteGroup(ScInfoRec* info)
{
    int16_t row = info->selectedGroup;
    // The first three groups cannot be deleted; scSelectGroup keeps the button disabled for them
    // by the same rule. The test also covers -1, when no group is selected.
    if (row < 3 || !info->mayAddDelete || size_t(row) >= info->groups.size())
        return;
    // The selection is dropped before the entry is erased. Otherwise scSelectGroup at the end
    // would apply the deleted group's field text to the group that has moved into its place.
    info->selectedGroup = -1;
    info->groups.erase(info->groups.begin() + row);
    // Users name their group by position: those after it move up, its members have none.
    uint16_t gone = uint16_t(row + 1);
    for (ScUserEntryRec& u : info->users) {
        if (u.group == gone)
            u.group = 0;
        else if (u.group > gone)
            --u.group;
    }
    if (!info->users.empty())
        info->usersDirty = 1;
    if (info->selectedUser >= 0 && size_t(info->selectedUser) < info->users.size()) {
        // The user field shows the group by name: show what the user has now.
        int16_t user = info->selectedUser;
        // With no user selected, scSelectAuth skips scProcessText, so the old group name still in
        // field 9 is not applied to the user before the field is refreshed.
        info->selectedUser = -1;
        scSelectAuth(info, user);
    }
    std::vector<std::string> rows;
    for (ScGroupEntryRec const& g : info->groups)
        rows.push_back(scName(g.name));
    scSetRows(info, kScListGroups, rows, false);
    info->groupsDirty = 1;
    // Selecting comes last because the row must exist in the rebuilt list.
    scSelectGroup(info, scAfterDelete(size_t(row), info->groups.size()));
}

void scDeleteUser(ScInfoRec* info)
{
    int16_t row = info->selectedUser;
    if (row < 0 || size_t(row) >= info->users.size())
        return;
    // As with groups, the index is cleared first, so that the deleted user's texts or typed
    // password are not written into the user who takes over the row.
    info->selectedUser = -1;
    info->users.erase(info->users.begin() + row);
    std::vector<std::string> rows;
    for (ScUserEntryRec const& u : info->users)
        rows.push_back(scName(u.name));
    scSetRows(info, kScListUsers, rows, false);
    info->usersDirty = 1;
    scSelectAuth(info, scAfterDelete(size_t(row), info->users.size()));
}

void scDeleteSound(ScInfoRec* info)
{
    int16_t row = info->selectedSound;
    if (row < 0 || size_t(row) >= info->sounds.size())
        return;
    // Cleared before the erase so that scSelectSound does not apply the old field texts to the
    // next sound.
    info->selectedSound = -1;
    info->sounds.erase(info->sounds.begin() + row);
    ScFillSoundRows(info);
    info->soundsDirty = 1;
    scSelectSound(info, scAfterDelete(size_t(row), info->sounds.size()));
}

}

// ---- Replies -------------------------------------------------------------------------------------

void ScDirInfo(ScInfoRec* info, chat::PayloadReader& payload)
{
    // Decoded into a local record, so a reply that fails to decode leaves the copy and the fields
    // as they were.
    ScDirInfoRec dir {};
    if (ScDecodeDirInfo(payload, &dir) != noErr) {
        scRefused(info);
        return;
    }
    // The full URLs are kept before they are shortened below, because scSave sends these back for
    // whichever of the two was not edited.
    scPut(info->receivedWorld, dir.worldURL);
    scPut(info->receivedPicture, dir.pictureURL);
    info->addressChanged = 0;
    info->pictureChanged = 0;
    std::string world = dir.worldURL;
    // A text shorter than the prefix, or one that starts differently, does not compare equal and
    // is shown whole.
    if (world.compare(0, kScPrefixLength, kScPrefix) == 0)
        world.erase(0, kScPrefixLength);
    std::string picture = dir.pictureURL;
    // Only the file name is shown: "art/2/logo.png" becomes "logo.png". A URL without a slash
    // stays as it is.
    if (auto slash = picture.rfind('/'); slash != std::string::npos)
        picture.erase(0, slash + 1);
    info->dir = dir;
    scPut(info->dir.worldURL, world.c_str());
    scPut(info->dir.pictureURL, picture.c_str());
    ScSetField(info, 0, info->dir.name);
    ScSetField(info, 2, info->dir.worldURL);
    ScSetField(info, 3, info->dir.pictureURL);
    ScSetField(info, 4, info->dir.text);
    if (info->boxes[0])
        info->boxes[0]->state = dir.flags[0] ? kScBoxChecked : kScBoxClear;
    // Flags 1 and 2 are stored the other way round from box 0: a set flag shows as an unchecked
    // box. scApplyBox must keep the same sense when it writes them back.
    for (int box = 1; box <= 2; ++box)
        if (info->boxes[box])
            info->boxes[box]->state = dir.flags[box] ? kScBoxClear : kScBoxChecked;
    ScRedrawPane(info);
}

void ScBanList(ScInfoRec* info, chat::PayloadReader& payload)
{
    std::vector<ScBanEntryRec> bans;
    if (ScDecodeBanList(payload, &bans) != noErr) {
        scRefused(info);
        return;
    }
    // The old index would point at some other ban in the new list, so the selection goes and the
    // boxes are disabled until the operator picks a row. Unlike the group and user replies, no
    // first row is chosen here.
    info->selectedBan = -1;
    scEnableBanBoxes(info, false);
    info->bans = std::move(bans);
    std::vector<std::string> rows;
    for (ScBanEntryRec const& b : info->bans)
        rows.push_back(scName(b.name));
    scSetRows(info, kScListBans, rows, false);
    ScRedrawPane(info);
}

namespace {

void scMaskReply(ScInfoRec* info, chat::PayloadReader& payload, bool commands)
{
    // Both mask lists have the same form, so one body serves both replies and the commands flag
    // picks the copy and the list to fill.
    std::vector<ScMaskEntryRec> entries;
    if (ScDecodeMaskList(payload, &entries) != noErr) {
        scRefused(info);
        return;
    }
    (commands ? info->commands : info->permissions) = std::move(entries);
    std::vector<std::string> rows;
    for (ScMaskEntryRec const& m : commands ? info->commands : info->permissions)
        rows.push_back(scName(m.name));
    scSetRows(info, commands ? kScListCmds : kScListPerms, rows, true);
    // Rows that came after the groups show the selected group's bits at once.
    scShowMasks(info);
    ScRedrawPane(info);
}

}

void ScCmndList(ScInfoRec* info, chat::PayloadReader& payload) { scMaskReply(info, payload, true); }

void ScPermList(ScInfoRec* info, chat::PayloadReader& payload) { scMaskReply(info, payload, false); }

void ScGrpList(ScInfoRec* info, chat::PayloadReader& payload)
{
    ScGroupListRec list;
    if (ScDecodeGroupList(payload, &list) != noErr) {
        scRefused(info);
        return;
    }
    // Cleared before the new groups move in, so that the scSelectGroup call below does not apply
    // text typed for an old group to a new one.
    info->selectedGroup = -1;
    info->groups = std::move(list.groups);
    info->mayAddDelete = list.mayAddDelete ? 1 : 0;
    scEnable(info->controls[kScAddGroup], info->mayAddDelete);
    // Delete starts disabled, and scSelectGroup enables it when the chosen row may go. Selecting
    // row 0 below leaves it disabled.
    scEnable(info->controls[kScDeleteGroup], false);
    std::vector<std::string> rows;
    for (ScGroupEntryRec const& g : info->groups)
        rows.push_back(scName(g.name));
    scSetRows(info, kScListGroups, rows, false);
    scClearFields(info, { 5, 6 });
    // Selecting the first group also refreshes the check rows. With no groups there is nothing to
    // select, so the marks of the earlier group are cleared directly.
    if (!info->groups.empty())
        scSelectGroup(info, 0);
    else
        scShowMasks(info);
    ScRedrawPane(info);
}

void ScAuthList(ScInfoRec* info, chat::PayloadReader& payload)
{
    std::vector<ScUserEntryRec> users;
    if (ScDecodeAuthList(payload, &users) != noErr) {
        scRefused(info);
        return;
    }
    // The new users must not receive text typed for an old one; with -1 here, scSelectAuth skips
    // applying the current field.
    info->selectedUser = -1;
    info->users = std::move(users);
    std::vector<std::string> rows;
    for (ScUserEntryRec const& u : info->users)
        rows.push_back(scName(u.name));
    scSetRows(info, kScListUsers, rows, false);
    scClearFields(info, { 7, 8, 9 });
    // scSelectAuth resets these too, but it is not called for an empty list, and the last user's
    // typed password must not remain then either.
    info->fields[kScPasswordField].hidden[0] = 0;
    info->fields[kScPasswordField].hiddenEdited = 0;
    ScRedrawPane(info);
    if (!info->users.empty())
        scSelectAuth(info, 0);
}

namespace {

// Fits a reply function to the dispatcher's handler form. The reply is a template argument, so
// each table entry is a plain function pointer with nothing to store beside it.
template <void (*Reply)(ScInfoRec*, chat::PayloadReader&)>
OSErr scHandle(CwInfoHdl record, chat::PayloadReader& payload)
{
    // A reply that arrives when the chat window has no console finds no record and is dropped. The
    // handler reports noErr even for a refused payload, because the reply function logs that
    // itself.
    if (ScInfoRec* info = ScGetInfo((*record)->serverConsoleWindow))
        Reply(info, payload);
    return noErr;
}

}

void ScInstall()
{
    static constexpr chat::HandlerRec kTable[] = {
        { PrCode("DrIn"), scHandle<ScDirInfo> },
        { PrCode("BnLs"), scHandle<ScBanList> },
        { PrCode("CmLs"), scHandle<ScCmndList> },
        { PrCode("PrLs"), scHandle<ScPermList> },
        { PrCode("GrLs"), scHandle<ScGrpList> },
        { PrCode("AuLs"), scHandle<ScAuthList> },
    };
    chat::InstallHandlers(kTable);
    chat::SetConsoleCloser(ScClose);
}

// ---- Selection -----------------------------------------------------------------------------------

void scSelectModeration(ScInfoRec* info, int32_t row)
{
    // Bans have no text fields and their boxes are applied as they are clicked, so there is no
    // pending text to apply here, unlike in the other three selections.
    if (row < 0 || size_t(row) >= info->bans.size()) {
        info->selectedBan = -1;
        scEnableBanBoxes(info, false);
        ScRedrawPane(info);
        return;
    }
    info->selectedBan = row;
    // With mask 0x80000001, boxes 3 and 8 are unchecked and boxes 4 to 7 are checked.
    uint32_t mask = info->bans[size_t(row)].values[8];
    for (int box = 3; box <= 8; ++box) {
        if (GrpButtonCls* b = info->boxes[box]) {
            b->enabled = 1;
            b->state = (mask & kScBanBits[box - 3]) ? kScBoxClear : kScBoxChecked;
        }
    }
    scSelectRow(info, kScListBans, int16_t(row));
    ScRedrawPane(info);
}

void scSelectGroup(ScInfoRec* info, int16_t row)
{
    // Pending text belongs to the group still selected, so it is applied before the index changes.
    // Code that deletes or replaces entries sets the index to -1 first to skip this step.
    if (info->selectedGroup >= 0)
        scProcessText(info);
    if (row < 0 || size_t(row) >= info->groups.size()) {
        info->selectedGroup = -1;
        scEnable(info->controls[kScDeleteGroup], false);
        scClearFields(info, { 5, 6 });
        scSelectRow(info, kScListGroups, -1);
        scShowMasks(info);
        ScRedrawPane(info);
        return;
    }
    info->selectedGroup = row;
    // Both conditions are needed: the world's permission to add and delete, and a row past the
    // first three.
    scEnable(info->controls[kScDeleteGroup], info->mayAddDelete && row >= 3);
    scShowMasks(info);
    ScGroupEntryRec const& g = info->groups[size_t(row)];
    ScSetField(info, 5, scName(g.name).c_str());
    char rank[16];
    std::snprintf(rank, sizeof rank, "%d", int(g.rank));
    ScSetField(info, 6, rank);
    scSelectRow(info, kScListGroups, row);
    ScRedrawPane(info);
}

void scSelectAuth(ScInfoRec* info, int16_t row)
{
    // This must come before hidden is cleared below, because applying the password field reads the
    // hidden text for the user being left.
    if (info->selectedUser >= 0)
        scProcessText(info);
    ScFieldRec& pw = info->fields[kScPasswordField];
    pw.hidden[0] = 0;
    pw.hiddenEdited = 0;
    if (row < 0 || size_t(row) >= info->users.size()) {
        info->selectedUser = -1;
        scClearFields(info, { 7, 8, 9 });
        scSelectRow(info, kScListUsers, -1);
        ScRedrawPane(info);
        return;
    }
    info->selectedUser = row;
    ScUserEntryRec const& u = info->users[size_t(row)];
    ScSetField(info, 7, scName(u.name).c_str());
    std::string group;
    // Group 2 is shown as groups[1]. Group 0, or a number beyond the list, leaves the field empty.
    if (u.group >= 1 && u.group <= info->groups.size())
        group = scName(info->groups[u.group - 1u].name);
    ScSetField(info, 9, group.c_str());
    std::string password = scName(u.password);
    // The field gets one masking character for each byte of the password, at most kScPasswordMax,
    // so the stored text itself is not displayed.
    ScSetField(info, kScPasswordField, std::string(std::min(password.size(), kScPasswordMax), char(0xA5)).c_str());
    // The hidden text is filled in only for an entry marked as changed, as scProcessText marks one
    // whose password was typed. For other entries it stays empty, and with hiddenEdited at 0 the
    // stored password is left alone.
    if (u.changed)
        scPut(pw.hidden, password.c_str());
    scSelectRow(info, kScListUsers, row);
    ScRedrawPane(info);
}

void scSelectSound(ScInfoRec* info, int16_t row)
{
    if (info->selectedSound >= 0)
        scProcessText(info);
    // A file chosen earlier belonged to the sound being left. Upload stays off until a file is
    // chosen for the new selection.
    scEnable(info->controls[kScUploadSound], false);
    info->soundChosen = 0;
    if (row < 0 || size_t(row) >= info->sounds.size()) {
        info->selectedSound = -1;
        scClearFields(info, { 10, 11 });
        scSelectRow(info, kScListSounds, -1);
        ScRedrawPane(info);
        return;
    }
    CwSndRec const& s = info->sounds[size_t(row)];
    ScSetField(info, 10, scName(s.name).c_str());
    ScSetField(info, 11, scName(s.fileName).c_str());
    info->selectedSound = row;
    scSelectRow(info, kScListSounds, row);
    ScRedrawPane(info);
}

void ScFillSoundRows(ScInfoRec* info)
{
    std::vector<std::string> rows;
    for (CwSndRec const& s : info->sounds)
        rows.push_back(scName(s.name));
    scSetRows(info, kScListSounds, rows, false);
}

void ScShowRatings(ScInfoRec* info)
{
    for (int k = 0; k < 4; ++k) {
        ControlRef c = info->controls[kScRating67 + k];
        if (!c)
            continue;
        // Item n is rating n - 1; a rating the menu cannot show leaves the pop-up at its first item
        // and is sent back as it came unless the operator chooses.
        int16_t rating = info->rating.ratings[kScPopRating[k]];
        int16_t items = GetControlMaximum(c);
        SetControlValue(c, rating >= 0 && rating < items ? int16_t(rating + 1) : int16_t(1));
    }
}

void scChooseRating(ScInfoRec* info, int k, int16_t item)
{
    if (k < 0 || k >= 4 || !info->controls[kScRating67 + k])
        return;
    SetControlValue(info->controls[kScRating67 + k], item);
    // Set even when the item is the one already showing. That separates a deliberate choice of the
    // first item from the first item standing in for a rating the menu cannot show.
    info->ratingChosen[k] = 1;
    info->ratingsDirty = 1;
}

// ---- Text ----------------------------------------------------------------------------------------

void scProcessText(ScInfoRec* info)
{
    // Applies the focus field to the entry selected in its list. Each case compares with the copy
    // first, so merely passing through a field does not mark its list for sending. Selecting,
    // saving and moving the focus by a click rely on it.
    int16_t f = info->currentField;
    if (f == kScNoField)
        return;
    std::string text = scFieldText(info, f);
    // Stores a directory text cut to both the given limit and the buffer. The optional flag tells
    // scSave that the shortened text was edited and the full URL has to be built anew.
    auto dirField = [&](char* copy, size_t size, size_t maxChars, uint8_t* changed) {
        std::string cut = text.substr(0, std::min(maxChars, size - 1));
        if (cut != copy) {
            std::memcpy(copy, cut.c_str(), cut.size() + 1);
            info->dirDirty = 1;
            if (changed)
                *changed = 1;
        }
    };
    // The selections are checked against the copies' sizes, so the cases below can use them as
    // indices.
    bool group = info->selectedGroup >= 0 && size_t(info->selectedGroup) < info->groups.size();
    bool user = info->selectedUser >= 0 && size_t(info->selectedUser) < info->users.size();
    bool sound = info->selectedSound >= 0 && size_t(info->selectedSound) < info->sounds.size();
    switch (f) {
    case 0:
        dirField(info->dir.name, sizeof info->dir.name, 64, nullptr);
        break;
    case 2:
        // 503 characters plus the 8 of the prefix make 511, which leaves room for the terminator
        // in 512 bytes.
        dirField(info->dir.worldURL, sizeof info->dir.worldURL, 503, &info->addressChanged);
        break;
    case 3:
        // A name the upload would refuse never reaches the entry: it would name a file never sent.
        if (text.size() > kScUploadMax) {
            ScSetField(info, 3, info->dir.pictureURL);
            ScRedrawField(info, 3);
            break;
        }
        dirField(info->dir.pictureURL, sizeof info->dir.pictureURL, kScUploadMax, &info->pictureChanged);
        break;
    case 4:
        dirField(info->dir.text, sizeof info->dir.text, 1023, nullptr);
        break;
    case 5:
        // The text is cut before comparing. A longer text compared whole would differ from the
        // stored name each time and mark the groups as changed on every pass.
        if (group && text.substr(0, 33) != scName(info->groups[size_t(info->selectedGroup)].name)) {
            scPut(info->groups[size_t(info->selectedGroup)].name, text.c_str());
            scSetRow(info, kScListGroups, info->selectedGroup, text.substr(0, 33));
            info->groupsDirty = 1;
        }
        break;
    case 6:
        if (group) {
            uint16_t rank = uint16_t(uint32_t(CrReadNumber(text.c_str())));
            // Compared as a number rather than as text, so another spelling of the same rank is
            // not a change.
            if (rank != info->groups[size_t(info->selectedGroup)].rank) {
                info->groups[size_t(info->selectedGroup)].rank = rank;
                info->groupsDirty = 1;
            }
        }
        break;
    case 7:
        if (user && text.substr(0, 32) != scName(info->users[size_t(info->selectedUser)].name)) {
            scPut(info->users[size_t(info->selectedUser)].name, text.c_str());
            scSetRow(info, kScListUsers, info->selectedUser, text.substr(0, 32));
            info->usersDirty = 1;
        }
        break;
    case 8: {
        // Only typing changes a password: passing through the field leaves it as received.
        ScFieldRec& pw = info->fields[kScPasswordField];
        if (user && pw.hiddenEdited) {
            ScUserEntryRec& u = info->users[size_t(info->selectedUser)];
            // hiddenEdited stays set after the text is applied, so the comparison keeps later
            // passes from marking the users again. An entry not yet marked is taken even when the
            // typed text equals what was received.
            if (std::strcmp(pw.hidden, scName(u.password).c_str()) != 0 || !u.changed) {
                scPut(u.password, pw.hidden);
                u.changed = 1;
                info->usersDirty = 1;
            }
        }
        break;
    }
    case 9:
        if (user) {
            ScUserEntryRec& u = info->users[size_t(info->selectedUser)];
            // The name must match exactly, capitals included, and the first group that has it is
            // used.
            auto at = std::find_if(info->groups.begin(), info->groups.end(), [&](ScGroupEntryRec const& g) { return scName(g.name) == text; });
            if (at != info->groups.end()) {
                // Positions are stored from 1, so the group in row 0 is stored as 1.
                uint16_t g = uint16_t(at - info->groups.begin() + 1);
                if (g != u.group) {
                    u.group = g;
                    info->usersDirty = 1;
                }
            } else {
                // An unknown name changes nothing: the field goes back to the user's present
                // group, or to empty when there is none.
                std::string shown;
                if (u.group >= 1 && u.group <= info->groups.size())
                    shown = scName(info->groups[u.group - 1u].name);
                ScSetField(info, 9, shown.c_str());
                ScRedrawField(info, 9);
            }
        }
        break;
    case 10:
        if (sound && text.substr(0, 32) != scName(info->sounds[size_t(info->selectedSound)].name)) {
            scPut(info->sounds[size_t(info->selectedSound)].name, text.c_str());
            scSetRow(info, kScListSounds, info->selectedSound, text.substr(0, 32));
            info->soundsDirty = 1;
        }
        break;
    case 11:
        // A name too long to upload is refused and the stored one is shown again.
        if (sound && text.size() > kScUploadMax) {
            ScSetField(info, 11, scName(info->sounds[size_t(info->selectedSound)].fileName).c_str());
            ScRedrawField(info, 11);
            break;
        }
        if (sound && text.substr(0, 32) != scName(info->sounds[size_t(info->selectedSound)].fileName)) {
            // The list shows the sound's name and not its file, so no row needs changing here.
            scPut(info->sounds[size_t(info->selectedSound)].fileName, text.c_str());
            info->soundsDirty = 1;
        }
        break;
    default:
        break;
    }
}

// ---- Clicks and commands -------------------------------------------------------------------------

void scToggleBox(ScInfoRec* info, int box)
{
    if (box < 0 || box >= kScBoxCount || !info->boxes[box] || !info->boxes[box]->enabled)
        return;
    // The state is flipped first because scApplyBox reads it. With the mouse, Track has already
    // done the flip, so that path calls scApplyBox directly.
    info->boxes[box]->state = info->boxes[box]->state == kScBoxChecked ? kScBoxClear : kScBoxChecked;
    scApplyBox(info, box);
    ScRedrawPane(info);
}

void scToggleMaskRow(ScInfoRec* info, int l, int16_t row)
{
    if (info->selectedGroup < 0 || size_t(info->selectedGroup) >= info->groups.size())
        return;
    auto const& entries = l == kScListCmds ? info->commands : info->permissions;
    if (row < 0 || size_t(row) >= entries.size())
        return;
    ScGroupEntryRec& g = info->groups[size_t(info->selectedGroup)];
    uint32_t& mask = l == kScListCmds ? g.cmdMask : g.permMask;
    // Flips a single permission or command: mask 0x6 with bit 0x2 becomes 0x4, and a second click
    // brings 0x6 back. scShowMasks then redraws the marks from the mask.
    mask ^= entries[size_t(row)].bit;
    info->groupsDirty = 1;
    scShowMasks(info);
}

void scControlHit(ScInfoRec* info, int16_t ref)
{
    switch (ref) {
    case kScSave:
        scSave(info);
        break;
    case kScClose:
        // Nothing uses info after this call, neither here nor in scEvMouseDown, which returns
        // straight away. Keep it so, since the record goes with the window.
        ScClose(info->window);
        break;
    case kScChoosePicture: {
        OpenFileReply reply {};
        DVF_GetFile(0, nullptr, &reply, "jpg\0png\0");
        if (!reply.chosen)
            break;
        info->pictureFile = reply.file;
        info->pictureChosen = 1;
        std::string name = platform::FromPascal(reply.file.name);
        if (name.size() > kScUploadMax) {
            CwLogError(info->chatWindow, "uploading file", paramErr);
            break;
        }
        ScSetField(info, 3, name.c_str());
        scEnable(info->controls[kScUploadPicture], true);
        ScRedrawField(info, 3);
        break;
    }
    case kScUploadPicture:
        if (info->pictureChosen)
            scUpload(info, info->pictureFile, 3);
        break;
    case kScAddGroup: {
        // Checked again although the button is disabled without the permission, because this
        // function can be called without a click.
        if (!info->mayAddDelete)
            break;
        ScGroupEntryRec g {};
        scPut(g.name, "New Group");
        g.rank = 1;
        // An empty list has no first group to take the masks from.
        if (!info->groups.empty()) {
            g.permMask = info->groups.front().permMask;
            g.cmdMask = info->groups.front().cmdMask;
        }
        // Added at the end, so the group positions stored in the users stay valid. The index of
        // the group selected until now also still holds when scSelectGroup applies its pending
        // text.
        info->groups.push_back(g);
        std::vector<std::string> rows;
        for (ScGroupEntryRec const& e : info->groups)
            rows.push_back(scName(e.name));
        scSetRows(info, kScListGroups, rows, false);
        info->groupsDirty = 1;
        scSelectGroup(info, int16_t(info->groups.size() - 1));
        break;
    }
    case kScDeleteGroup:
        scDeleteGroup(info);
        break;
    case kScAddUser: {
        ScUserEntryRec u {};
        scPut(u.name, "New User");
        // The new user joins the first group. If no groups are present, scSelectAuth shows an
        // empty group name.
        u.group = 1;
        info->users.push_back(u);
        std::vector<std::string> rows;
        for (ScUserEntryRec const& e : info->users)
            rows.push_back(scName(e.name));
        scSetRows(info, kScListUsers, rows, false);
        info->usersDirty = 1;
        scSelectAuth(info, int16_t(info->users.size() - 1));
        break;
    }
    case kScDeleteUser:
        scDeleteUser(info);
        break;
    case kScAddSound: {
        CwSndRec s {};
        scPut(s.name, "New Sound");
        info->sounds.push_back(s);
        ScFillSoundRows(info);
        info->soundsDirty = 1;
        // The row has to be in the list before it can be selected, so the rows are filled first.
        scSelectSound(info, int16_t(info->sounds.size() - 1));
        break;
    }
    case kScDeleteSound:
        scDeleteSound(info);
        break;
    case kScChooseSound: {
        // The chosen name is written into the selected sound's entry, so there must be one.
        if (info->selectedSound < 0)
            break;
        OpenFileReply reply {};
        DVF_GetFile(0, nullptr, &reply, "wav\0");
        if (!reply.chosen)
            break;
        std::string name = platform::FromPascal(reply.file.name);
        if (name.size() > kScUploadMax) {
            CwLogError(info->chatWindow, "uploading file", paramErr);
            break;
        }
        ScSetField(info, 11, name.c_str());
        // Written to the copy at once, because field 11 need not have the focus and scProcessText
        // looks only at the focus field.
        scPut(info->sounds[size_t(info->selectedSound)].fileName, name.c_str());
        info->soundFile = reply.file;
        info->soundChosen = 1;
        scEnable(info->controls[kScUploadSound], true);
        ScRedrawField(info, 11);
        info->soundsDirty = 1;
        break;
    }
    case kScUploadSound:
        if (info->soundChosen)
            scUpload(info, info->soundFile, 11);
        break;
    default:
        // References 12 to 15 are pop-ups 0 to 3. TrackControl has already set the new value, so
        // it is read back here and recorded as chosen.
        if (ref >= kScRating67 && ref < kScRating67 + 4) {
            int k = ref - kScRating67;
            scChooseRating(info, k, GetControlValue(info->controls[ref]));
        }
        break;
    }
}

OSStatus scEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled)
{
    ScInfoRec* info = ScGetInfo(window);
    if (!info || !event)
        return noErr;
    *handled = true;
    Point local {};
    // On false the click goes no further. ScClose was handed over for the close box, so the record
    // is not used again on that path.
    if (!chat::RecordWindowClick(window, part, *event, maPrefs ? &maPrefs->settings.serverConsolePos : nullptr, ScClose, &local))
        return noErr;
    auto inList = [&](int l) {
        // rView leaves out the scroll bar, so the area is widened by its 16 pixels to let LClick
        // handle scrolling as well.
        Rect r = (**info->lists[l]).rView;
        r.right = int16_t(r.right + 16);
        return PtInRect(local, &r);
    };
    auto click = [&](int l) {
        platform::PortSaver saver;
        SetPortWindowPort(window);
        admin::PanelListColors(true);
        (void)LClick(local, event->modifiers, info->lists[l]); // Ignored: a double click is one click here.
        admin::PanelListColors(false);
        Cell cell { 0, 0 };
        // Gives the first selected row after the click, or -1 if nothing is selected.
        return LGetSelect(true, &cell, info->lists[l]) ? cell.v : int16_t(-1);
    };
    // The pane list is visible on every pane, so it is tested before the switch. Its rows are in
    // the order of ScPane, and the row number serves as the pane number.
    if (inList(kScListPanes)) {
        int16_t row = click(kScListPanes);
        if (row >= 0)
            scShowPane(info, uint8_t(row));
        return noErr;
    }
    switch (info->pane) {
    case kScModeration:
        if (inList(kScListBans)) {
            // The result is passed on even when it is -1, which drops the ban and disables its
            // boxes. The other lists ignore -1 and keep their entry.
            scSelectModeration(info, click(kScListBans));
            return noErr;
        }
        break;
    case kScUsers:
        if (inList(kScListUsers)) {
            int16_t row = click(kScListUsers);
            // Clicking the user already selected does nothing, so the fields are not reloaded in
            // the middle of an edit.
            if (row >= 0 && row != info->selectedUser)
                scSelectAuth(info, row);
            return noErr;
        }
        break;
    case kScSounds:
        if (inList(kScListSounds)) {
            int16_t row = click(kScListSounds);
            if (row >= 0 && row != info->selectedSound)
                scSelectSound(info, row);
            return noErr;
        }
        break;
    case kScGroups:
        if (inList(kScListGroups)) {
            int16_t row = click(kScListGroups);
            if (row >= 0 && row != info->selectedGroup)
                scSelectGroup(info, row);
            return noErr;
        }
        for (int l : { int(kScListCmds), int(kScListPerms) }) {
            if (inList(l)) {
                ListHandle list = info->lists[l];
                Rect view = (**list).rView;
                // The narrower rectangle without the scroll bar is tested here, so that scrolling
                // does not toggle a permission.
                if (PtInRect(local, &view)) {
                    (void)click(l);
                    // The row comes from the click itself and not from the selection, because what
                    // matters is which entry was hit, and the mark is kept in the mask.
                    scToggleMaskRow(info, l, LLastClick(list).v);
                } else {
                    (void)click(l); // The scroll bar.
                }
                return noErr;
            }
        }
        break;
    default:
        break;
    }
    ControlRef control = nullptr;
    // Lists come before controls because their scroll bars are controls of the window too, and
    // FindControl would pick them up here.
    if (FindControl(local, window, &control) != kControlNoPart && control) {
        // Letting go of the mouse outside the control gives kControlNoPart, and no command is
        // carried out.
        if (TrackControl(control, local, nullptr) != kControlNoPart)
            scControlHit(info, int16_t(GetControlReference(control)));
        return noErr;
    }
    platform::PortSaver saver;
    SetPortWindowPort(window);
    for (int f : ScPaneFields(info->pane)) {
        if (!PtInRect(local, &info->fields[f].field.frame))
            continue;
        // A click in another field applies the old field's text before the focus moves, since
        // scProcessText works on currentField. ScSetFocus then selects the new text, so this first
        // click does not place the caret.
        if (f != info->currentField) {
            scProcessText(info);
            ScSetFocus(info, int16_t(f));
        } else if (!(event->modifiers & controlKey)) {
            cwSetTextColors(true);
            // Shift extends the selection. TextEdit draws while it tracks the mouse, so the text
            // colours are set before the call and the window's background colour is put back after
            // it.
            TEClick(local, (event->modifiers & shiftKey) != 0, info->fields[f].field.te);
            RGBBackColor(&CMVBackClr);
        }
        return noErr;
    }
    for (int box = 0; box < kScBoxCount; ++box) {
        GrpButtonCls* b = info->boxes[box];
        // Boxes of other panes exist all the time, so a box counts only when its pane is the one
        // showing.
        if (ScBoxPane(box) != info->pane || !b || !b->InButton(local, true))
            continue;
        // Track leaves the box flipped when it returns true, so the new state is applied as it
        // stands. If the mouse is released elsewhere, nothing changes.
        if (b->Track()) {
            scApplyBox(info, box);
            ScRedrawPane(info);
        }
        return noErr;
    }
    return noErr;
}
