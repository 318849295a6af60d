// The room editor's clicks and the commands behind its buttons: saving the room for the world,
// templates out and in, pictures and sounds chosen and uploaded, spots and states added, copied
// and deleted, and the props a state dresses the user in.

#include "admin/re_editor.h"

#include "chat/cw_object.h"
#include "chat/cw_plugins.h"
#include "chat/cw_protocol.h"
#include "chat/cw_room.h"
#include "chat/cw_spots.h"
#include "chat/cw_upload.h"
#include "platform/control/control.h"
#include "platform/dialog/dialog.h"
#include "platform/files/file_write.h"
#include "platform/memory/memory.h"
#include "platform/region/region.h"
#include "platform/textedit/textedit.h"
#include "props/image_object.h"
#include "props/pl_list.h"
#include "props/pm_record.h"
#include "props/pm_store.h"
#include "shell/cm_colors.h"
#include "shell/dvf_files.h"
#include "shell/ma_prefs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

constexpr char const* kReSavingText = "saving room";
constexpr char const* kReInvalidGraphicText = "Invalid graphics file";
constexpr char const* kRePropText = "adding prop to state";

std::string reSpecName(FSSpec const* spec)
{
    char name[64];
    DVF_GetSpecFName(spec, name);
    return name;
}

// The spot's outline, drawn in the chat window's port.
void reRefreshChatSpot(ReInfoRec* info, CwSpotRec* spot)
{
    platform::PortSaver saver;
    SetPortWindowPort(info->chatWindow);
    cwRefreshEditSpot(info->chatWindow, spot);
}

// A new or duplicated spot arrives with a null region and gets its own here. When none can be
// made, the spot keeps its points and goes without a region.
void reRebuildRegion(CwSpotRec* spot)
{
    if (!spot->region)
        spot->region = NewRgn();
    if (spot->region)
        platform::PolygonToRgn(spot->points, spot->pointCount, spot->region);
}

// The row of spot in the room's list, or -1.
int16_t reSpotRow(ReInfoRec const* info, CwSpotRec const* spot)
{
    // The row is the spot's place in the linked list, so the list's rows and the room's spots have
    // to stay in the same order. Code that links or unlinks a spot must add or delete the matching
    // row.
    int16_t row = 0;
    for (CwSpotRec* s = (*info->room)->spots; s; s = s->next, ++row)
        if (s == spot)
            return row;
    return -1;
}

// Clears the whole selection first, so a row of -1, or one past the end, leaves nothing selected.
void reSelectRow(ListHandle list, int16_t row)
{
    Cell cell { 0, 0 };
    while (LGetSelect(true, &cell, list)) {
        LSetSelect(false, cell, list);
        cell.v = int16_t(cell.v + 1);
    }
    if (row >= 0 && row < LRowCount(list))
        LSetSelect(true, Cell { row, 0 }, list);
}

// Whether any state of the room other than except shows picture.
bool rePictureHeld(CwRoomRec const* room, ImageObject const* picture, CwStateRec const* except)
{
    // States of duplicated spots share one ImageObject, so the search compares pointers across all
    // spots linked in the room.
    for (CwSpotRec* s = room->spots; s; s = s->next)
        for (CwStateRec* st = s->states; st; st = st->next)
            if (st != except && st->picture == picture)
                return true;
    return false;
}

// Frees one state unlinked from its spot: its picture only when no state of the room still shows it.
void reFreeState(CwRoomRec const* room, CwStateRec* state)
{
    if (state->picture && !rePictureHeld(room, state->picture, state))
        delete state->picture;
    // The picture has been dealt with above and the rest of the chain belongs to others, so both
    // links are cut before the state is handed to FreeStates.
    state->picture = nullptr;
    state->next = nullptr;
    chat::FreeStates(state);
}

CwEmbedObjectRec* reCopyEmbed(CwEmbedObjectRec const* from)
{
    auto* e = reinterpret_cast<CwEmbedObjectRec*>(NewPtrClear(sizeof(CwEmbedObjectRec)));
    if (!e)
        return nullptr;
    std::memcpy(e->mimeType, from->mimeType, sizeof e->mimeType);
    std::memcpy(e->src, from->src, sizeof e->src);
    // tail points at the link to fill next, which keeps the parameters in their order without a
    // special case for the first.
    CwParamAtomRec** tail = &e->params;
    for (CwParamAtomRec const* p = from->params; p; p = p->next) {
        auto* copy = reinterpret_cast<CwParamAtomRec*>(NewPtrClear(sizeof(CwParamAtomRec)));
        // When memory runs out the copy ends with the parameters made so far, and paramCount
        // counts just those.
        if (!copy)
            break;
        std::memcpy(copy->name, p->name, sizeof copy->name);
        std::memcpy(copy->value, p->value, sizeof copy->value);
        *tail = copy;
        tail = &copy->next;
        ++e->paramCount;
    }
    return e;
}

// A copy of a state for a duplicated spot: its own prop ids and embedded description, the same
// picture (FreeSpots deletes a shared picture once), no running instance.
CwStateRec* reCopyState(CwStateRec const* from)
{
    auto* s = reinterpret_cast<CwStateRec*>(NewPtrClear(sizeof(CwStateRec)));
    if (!s)
        return nullptr;
    *s = *from;
    // The assignment above copied the source's pointers too. They are cleared before anything can
    // fail, so that two states never own the same block.
    s->next = nullptr;
    s->props = nullptr;
    s->embed = nullptr;
    s->pluginInstance = nullptr;
    if (from->props && from->propCount) {
        s->props = reinterpret_cast<PmPropID*>(NewPtr(Size(sizeof(PmPropID) * from->propCount)));
        // A state without its props isn't worth keeping: the half-made copy goes and the caller
        // gets null.
        if (!s->props) {
            DisposePtr(reinterpret_cast<Ptr>(s));
            return nullptr;
        }
        std::memcpy(s->props, from->props, sizeof(PmPropID) * from->propCount);
    } else {
        // Keeps the count in step with the null array, for a source that had one without the
        // other.
        s->propCount = 0;
    }
    if (from->embed)
        s->embed = reCopyEmbed(from->embed);
    return s;
}

// Makes the spot list's new row for spot (already linked after the selected one) and selects it.
void reShowNewSpot(ReInfoRec* info, CwSpotRec* spot)
{
    // Read before the selection is cleared below. With row 2 selected the new row is 3, and with
    // none it is 0, which are the places where reLinkSpot put the spot.
    int16_t selected = admin::ReSelectedRow(info->spotList);
    int16_t row = selected >= 0 ? int16_t(selected + 1) : 0;
    reSelectRow(info->spotList, -1);
    (void)LAddRow(1, row, info->spotList); // Ignored: the row goes where it is asked.
    admin::ReLabelRow(info->spotList, row, "Spot ID %d", spot->id);
    reSelectRow(info->spotList, row);
    // The old selection is dropped only now, after reLinkSpot has used it to find the place of the
    // new spot.
    admin::ReClearSelection(info);
    chat::ForgetRoomIndex(*info->room);
    reSelectSpot(info, row);
}

// One above the highest id in use, and 1 in an empty room. Gaps aren't filled: ids 1, 2 and 7 give
// 8.
int16_t reNextSpotID(CwRoomRec const* room)
{
    int16_t highest = 0;
    for (CwSpotRec* s = room->spots; s; s = s->next)
        highest = std::max(highest, int16_t(s->id));
    return int16_t(highest + 1);
}

// Links behind the selected spot, or at the head when none is selected. It must run before
// reShowNewSpot, which clears the selection and counts on this order for its row.
void reLinkSpot(ReInfoRec* info, CwSpotRec* spot)
{
    if (CwSpotRec* after = info->selectedSpot) {
        spot->next = after->next;
        after->next = spot;
    } else {
        spot->next = (*info->room)->spots;
        (*info->room)->spots = spot;
    }
}

void reNewSpot(ReInfoRec* info)
{
    (void)reProcessText(info); // Ignored: a background not fetched is fetched with the room.
    auto* spot = reinterpret_cast<CwSpotRec*>(NewPtrClear(sizeof(CwSpotRec)));
    if (!spot) {
        CwLogError(info->chatWindow, "adding spot", memFullErr);
        return;
    }
    spot->id = uint16_t(reNextSpotID(*info->room));
    // The corners go round the outline in turn, so the polygon is a plain 30 pixel square that
    // doesn't cross itself.
    static constexpr Point kSquare[4] = { { 10, 10 }, { 10, 40 }, { 40, 40 }, { 40, 10 } };
    std::copy(std::begin(kSquare), std::end(kSquare), spot->points);
    spot->pointCount = 4;
    reRebuildRegion(spot);
    reLinkSpot(info, spot);
    reShowNewSpot(info, spot);
}

// The copy starts as a plain assignment, then everything that points to memory is cleared and made
// anew, except that states go on sharing their pictures. The id is new as well, while points,
// flags and script title stay as in the source.
void reDuplicateSpot(ReInfoRec* info)
{
    CwSpotRec* from = info->selectedSpot;
    if (!from)
        return;
    (void)reProcessText(info); // Ignored: a background not fetched is fetched with the room.
    auto* spot = reinterpret_cast<CwSpotRec*>(NewPtrClear(sizeof(CwSpotRec)));
    if (!spot) {
        CwLogError(info->chatWindow, "adding spot", memFullErr);
        return;
    }
    *spot = *from;
    // Until these are cleared the copy points at the source's region, script and states; freeing
    // either spot would then free the other's.
    spot->next = nullptr;
    spot->region = nullptr;
    spot->preparedScript = nullptr;
    spot->scriptText = nullptr;
    spot->states = nullptr;
    spot->id = uint16_t(reNextSpotID(*info->room));
    if (from->scriptText) {
        size_t n = std::strlen(from->scriptText);
        // Without memory for the text the duplicate simply has no script; the spot itself is still
        // added.
        spot->scriptText = NewPtr(Size(n + 1));
        if (spot->scriptText)
            std::memcpy(spot->scriptText, from->scriptText, n + 1);
    }
    CwStateRec** tail = &spot->states;
    for (CwStateRec const* s = from->states; s; s = s->next) {
        CwStateRec* copy = reCopyState(s);
        // A failed copy ends the chain here, so the duplicate has the leading states in order and
        // no hole between them.
        if (!copy)
            break;
        *tail = copy;
        tail = &copy->next;
    }
    reRebuildRegion(spot);
    reLinkSpot(info, spot);
    reShowNewSpot(info, spot);
}


void reDeleteSpot(ReInfoRec* info)
{
    CwSpotRec* spot = info->selectedSpot;
    if (!spot)
        return;
    CwRoomRec* room = *info->room;
    // Found while the spot is still linked, since reSpotRow walks the room's list.
    int16_t row = reSpotRow(info, spot);
    // Nothing may reach the spot once it is unlinked: the selection and the room's edited spot go
    // first, and its script editors close.
    admin::ReClearSelection(info);
    reCloseSpotScripts(info, spot);
    // link is the address of the pointer that leads to the spot, so the first spot is unlinked in
    // the same way as a later one.
    for (CwSpotRec** link = &room->spots; *link; link = &(*link)->next) {
        if (*link == spot) {
            *link = spot->next;
            break;
        }
    }
    chat::ForgetRoomIndex(room);
    // Actions and the prepared script are dropped while the spot's memory is still there. This
    // needs the chat window's record; without one the step is skipped.
    if (CwInfoHdl record = chat::RecordOf(info->chatWindow)) {
        chat::DiscardActions(record);
        CwScDelete(&spot->preparedScript, info->chatWindow);
    }
    // States are freed one at a time because each picture has to be looked up first. The spot is
    // already out of the room, so the lookup covers the spots that stay: a picture also shown by a
    // duplicate lives on.
    while (CwStateRec* s = spot->states) {
        spot->states = s->next;
        reFreeState(room, s);
    }
    if (spot->region)
        DisposeRgn(spot->region);
    if (spot->scriptText)
        DisposePtr(spot->scriptText);
    DisposePtr(reinterpret_cast<Ptr>(spot));
    if (row >= 0)
        LDelRow(1, row, info->spotList);
    int16_t count = LRowCount(info->spotList);
    // Selects the row that moved up into the gap, or the new last one: deleting row 3 of four
    // leaves three rows and selects row 2. An empty list gives -1.
    int16_t next = count == 0 ? -1 : std::min<int16_t>(row, int16_t(count - 1));
    reSelectRow(info->spotList, next);
    chat::DirtyWholeView(chat::RecordOf(info->chatWindow));
    reSelectSpot(info, next);
}

// Puts the state behind the selected one, or at the head when there is none, and adds the row at
// the same place. The ids after it are adjusted at the end, once the new state is selected.
void reNewState(ReInfoRec* info)
{
    CwSpotRec* spot = info->selectedSpot;
    if (!spot)
        return;
    auto* state = reinterpret_cast<CwStateRec*>(NewPtrClear(sizeof(CwStateRec)));
    if (!state) {
        CwLogError(info->chatWindow, "adding state", memFullErr);
        return;
    }
    ListHandle list = info->stateList;
    int16_t selectedRow = admin::ReSelectedRow(list);
    int16_t row = 0;
    // A selected state without a selected row, or the reverse, counts as no selection, since link
    // and row have to go to the same place. At the head the id stays 0 from the cleared memory.
    if (CwStateRec* after = info->selectedState; after && selectedRow >= 0) {
        state->id = int16_t(after->id + 1);
        state->next = after->next;
        after->next = state;
        row = int16_t(selectedRow + 1);
    } else {
        state->next = spot->states;
        spot->states = state;
    }
    chat::ForgetRoomIndex(*info->room);
    reSelectRow(list, -1);
    (void)LAddRow(1, row, list); // Ignored: the row goes where it is asked.
    admin::ReLabelRow(list, row, "State ID %d", state->id);
    reSelectRow(list, row);
    (void)reProcessText(info); // Ignored: a background not fetched is fetched with the room.
    reSelectState(info, spot, row);
    // The states after it that now share an id move up, as far as they run on.
    int16_t last = state->id;
    // With states 0, 1 and 5 and the first selected, the new one takes id 1, the old 1 becomes 2,
    // and the walk stops at 5 because that id is free of conflict. r follows s so that each label
    // changes with its state.
    int16_t r = int16_t(row + 1);
    for (CwStateRec* s = state->next; s && s->id == last; s = s->next, ++r) {
        s->id = int16_t(last + 1);
        last = s->id;
        admin::ReLabelRow(list, r, "State ID %d", s->id);
    }
    admin::ReRedrawSpotArea(info);
}

void reDeleteState(ReInfoRec* info)
{
    CwSpotRec* spot = info->selectedSpot;
    CwStateRec* state = info->selectedState;
    int16_t row = admin::ReSelectedRow(info->stateList);
    if (!spot || !state || row < 0)
        return;
    // Cleared before the state is freed, so that nothing called on the way finds it through the
    // editor.
    info->selectedState = nullptr;
    spot->editorState = 0;
    for (CwStateRec** link = &spot->states; *link; link = &(*link)->next) {
        if (*link == state) {
            *link = state->next;
            break;
        }
    }
    chat::ForgetRoomIndex(*info->room);
    reFreeState(*info->room, state);
    LDelRow(1, row, info->stateList);
    int16_t count = LRowCount(info->stateList);
    // Same choice of neighbour as for spots, except that an empty list passes 0 to reSelectState
    // while its row selection is just cleared.
    int16_t next = count == 0 ? 0 : std::min<int16_t>(row, int16_t(count - 1));
    reSelectRow(info->stateList, count ? next : -1);
    reSelectState(info, spot, next);
    reRefreshChatSpot(info, spot);
}

// An upload of a picked file under a field's name; names over the upload's limit are refused
// before anything is sent.
void reUploadPicked(ReInfoRec* info, int field, FSSpec const* file)
{
    // The name is read from the field at the moment of the upload, so a name edited after the file
    // was picked is the one that is sent.
    std::string name = admin::ReFieldText(info, field);
    OSErr err = admin::ReCheckUploadName(name) ? OSErr(noErr) : OSErr(paramErr);
    if (err == noErr)
        err = CwUpload(info->chatWindow, file, name.c_str(), 0, 0);
    if (err != noErr)
        CwLogError(info->chatWindow, "uploading file", err);
}

// Works in two passes over ref: the first runs the file chooser with the matching types, the
// second hands the chosen file on. A new kind of file needs a case in both, and a cancelled
// chooser ends in between.
void reChoose(ReInfoRec* info, int16_t ref)
{
    OpenFileReply reply {};
    static constexpr OSType kPictureTypes[3] = { FourCC("JPEG"), FourCC("PNGf"), FourCC("GIF ") };
    // Each extension ends with a zero, and the literal's own closing zero adds an empty string
    // that marks the end of the list.
    static constexpr char kPictureExtensions[] = "jpg\0png\0gif\0";
    static constexpr char kTemplateExtensions[] = "rmt\0";
    static constexpr char kSoundExtensions[] = "wav\0";
    static constexpr OSType kTemplateType = FourCC("RmTp");
    switch (ref) {
    case kReChooseBackground:
    case kReChooseStatePicture:
        DVF_GetFile(3, kPictureTypes, &reply, kPictureExtensions);
        break;
    case kReChooseStateSound:
        // Sounds are chosen by extension alone, without a type list.
        DVF_GetFile(0, nullptr, &reply, kSoundExtensions);
        break;
    case kReImport:
        DVF_GetFile(1, &kTemplateType, &reply, kTemplateExtensions);
        break;
    default:
        return;
    }
    if (!reply.chosen)
        return;
    // The chooser ran its own loop: the editor may be gone with its room meanwhile.
    if (ReGetInfo(info->window) != info)
        return;
    switch (ref) {
    case kReChooseBackground:
        (void)reChooseBackgroundFile(info, &reply.file); // Ignored: its failure is logged.
        break;
    case kReChooseStatePicture:
        reChooseStatePictureFile(info, &reply.file);
        break;
    case kReChooseStateSound:
        reChooseStateSoundFile(info, &reply.file);
        break;
    case kReImport:
        (void)reImportFile(info, &reply.file); // Ignored: its failure is logged.
        break;
    default:
        break;
    }
}

void reExport(ReInfoRec* info)
{
    (void)reProcessText(info); // Ignored: a background not fetched is fetched with the room.
    std::string defaultName = admin::ReFieldText(info, 0) + ".rmt";
    Str255 name;
    // The suggested name is cut to 63 bytes. A room name of 61 bytes makes 65 with its suffix, so
    // the cut leaves ".r" at the end.
    name[0] = uint8_t(std::min<size_t>(defaultName.size(), 63));
    std::memcpy(name + 1, defaultName.data(), name[0]);
    NavReplyRecord reply;
    if (NavPutFile(name, FourCC("RmTp"), &reply) != noErr || !reply.validRecord)
        return;
    if (ReGetInfo(info->window) != info)
        return;
    std::string path = reply.path;
    // Puts the suffix on when the name was typed without it or was cut above. The test minds case:
    // "a.RMT" becomes "a.RMT.rmt".
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".rmt") != 0)
        path += ".rmt";
    (void)reExportFile(info, path.c_str()); // Ignored: its failure is logged.
}

void reTrackPropScroll(ReInfoRec* info, ControlRef bar, Point local)
{
    // The action passed to TrackControl is a plain function pointer and can't capture info, so
    // this static carries it for the length of the tracking and is cleared afterwards.
    static ReInfoRec* s_tracking = nullptr;
    s_tracking = info;
    // The first row shown is brought in line with the bar before the action starts to move both
    // together.
    info->propsFirstRow = GetControlValue(bar);
    (void)TrackControl(bar, local, [](ControlRef, ControlPartCode part) {
        if (s_tracking)
            rePropScroll(s_tracking, part);
    });
    s_tracking = nullptr;
}

}

// ---- Saving --------------------------------------------------------------------------------------

bool admin::ReCheckUploadName(std::string const& name)
{
    // Accepts a plain file name and no path: "den.rmd" passes, while "a/b.gif", "..", an empty
    // name and one longer than kReUploadNameMax fail. Length is counted in bytes.
    return !name.empty() && name.size() <= kReUploadNameMax && name.find('/') == std::string::npos && name != "."
        && name != "..";
}

// Leaves the description in *out, as plain text or packed. The packed form is "rmz ", the plain
// length as four big-endian bytes and then the zlib data; after an error from WriteRoomDesc, *out
// may hold part of the text.
OSErr admin::ReBuildDescription(CwRoomRec const& room, PrCl_CreateRmRec const* create, bool packed, std::string* out)
{
    out->clear();
    OSErr err = chat::WriteRoomDesc(room, create, [&](std::string_view piece) -> OSErr {
        out->append(piece);
        return noErr;
    });
    if (err != noErr || !packed)
        return err;
    uLong bound = uLong(double(out->size()) * 1.002) + 12;
    // Takes the larger of the two estimates, so the buffer is never smaller than zlib's own upper
    // bound for this length.
    bound = std::max(bound, compressBound(uLong(out->size())));
    std::string packedText(8 + size_t(bound), '\0');
    std::memcpy(packedText.data(), "rmz ", 4);
    uint32_t length = uint32_t(out->size());
    // Highest byte first: a text of 1000 bytes, 0x3E8, is written as 00 00 03 E8.
    for (int i = 0; i < 4; ++i)
        packedText[size_t(4 + i)] = char(length >> (24 - 8 * i));
    // Goes in as the space behind the eight header bytes and comes back as the packed size, which
    // the resize below uses to cut off the rest.
    uLongf used = bound;
    if (compress(reinterpret_cast<Bytef*>(packedText.data() + 8), &used, reinterpret_cast<Bytef const*>(out->data()),
            uLong(out->size()))
        != Z_OK)
        return noErr; // The plain text goes, as a description is read either way.
    packedText.resize(8 + size_t(used));
    out->swap(packedText);
    return noErr;
}

// The settings record from the editor's fields and room boxes, in the world's byte order.
void admin::ReBuildSettings(ReInfoRec* info, uint8_t record[kPrCreateRmSize])
{
    ReSrvrFieldsRec fields {};
    // Text too long for its array is cut to size - 1 bytes, which leaves room for the zero.
    auto copy = [&](int f, char* to, size_t size) {
        std::string text = admin::ReFieldText(info, f);
        size_t n = std::min(text.size(), size - 1);
        std::memcpy(to, text.data(), n);
        to[n] = 0;
    };
    // The numbers are places in the editor's field table: 0 name, 1 file, 3 id, 4 width, 5 height
    // and 6 third. Field 2, the background's name, isn't part of this record.
    copy(0, fields.name, sizeof fields.name);
    copy(1, fields.file, sizeof fields.file);
    copy(3, fields.roomID, sizeof fields.roomID);
    copy(4, fields.width, sizeof fields.width);
    copy(5, fields.height, sizeof fields.height);
    copy(6, fields.third, sizeof fields.third);
    // Each box by its flag's bit, not by its place in the window.
    for (int b = 0; b <= 10; ++b) {
        uint32_t flag = admin::ReBoxFlag(b);
        // Turns the flag into its index: 0x20 gives 5. The flag must not be zero, for which the
        // builtin has no defined result.
        int bit = __builtin_ctz(flag);
        // A box that doesn't exist counts as unchecked, and reBuildSrvrInfo then sets its bit.
        fields.checked[bit] = info->boxes[b] && info->boxes[b]->state == kReBoxChecked;
    }
    bool replaced = false;
    reBuildSrvrInfo(&fields, record, &replaced);
    // Shows the user the file name that was really put in the record.
    if (replaced) {
        admin::ReSetField(info, 1, fields.file);
        admin::ReRedrawField(info, 1);
    }
}

// Does the work that can fail locally first: settings, name check, description and temporary file.
// Only then does it send the settings and after them the description, so an early failure leaves
// the world's room as it was.
OSErr reSave(ReInfoRec* info)
{
    // Copied out of info because the error handling after the upload still needs it, when info may
    // no longer exist.
    WindowRef chatWindow = info->chatWindow;
    CwInfoHdl record = chat::RecordOf(chatWindow);
    if (!record || !info->room)
        return paramErr;
    auto fail = [&](OSErr err) {
        CwLogError(chatWindow, kReSavingText, err);
        return err;
    };
    short vRef = 0;
    long dirID = 0;
    if (OSErr err = FindFolder(kOnSystemDisk, kTemporaryFolderType, kCreateFolder, &vRef, &dirID); err != noErr)
        return fail(err);
    (void)reProcessText(info); // Ignored: a background not fetched is fetched with the room.
    uint8_t settings[kPrCreateRmSize] {};
    admin::ReBuildSettings(info, settings);
    // The world stores the description under this name: one it cannot take goes nowhere.
    char const* fileField = reinterpret_cast<char const*>(settings + kPrRmFileOffset);
    // The search for the zero stays within the field, so it can't run on into the width and height
    // behind it.
    std::string name(fileField, strnlen(fileField, kPrRmFileField));
    if (!admin::ReCheckUploadName(name))
        return fail(paramErr);
    // The name decides the form: "den.rmz" is sent packed, "den.rmd" as plain text.
    bool packed = name.size() >= 4 && name.compare(name.size() - 4, 4, ".rmz") == 0;
    std::string body;
    if (OSErr err = admin::ReBuildDescription(**info->room, nullptr, packed, &body); err != noErr)
        return fail(err);
    // A file of our own naming in the temporary folder; the world's name goes only on the upload.
    std::string folder;
    if (OSErr err = platform::DirIDToPath(dirID, &folder); err != noErr)
        return fail(err);
    std::string path = folder + "/roomXXXXXX";
    // mkstemp replaces the X's in path with a unique ending and creates the file. Just the name is
    // wanted, so the descriptor is closed again and the text is written by path.
    int fd = mkstemp(path.data());
    if (fd < 0)
        return fail(platform::ErrnoToOSErr(errno));
    close(fd);
    if (OSErr err = platform::WriteFileAtomic(path, body); err != noErr) {
        (void)unlink(path.c_str()); // Ignored: the folder is emptied at a later start too.
        return fail(err);
    }
    FSSpec file;
    if (OSErr err = platform::PathToSpec(path, &file); err != noErr) {
        (void)unlink(path.c_str()); // Ignored: as above.
        return fail(err);
    }
    if (OSErr err = cwSend(record, PrCode("UpRm"), settings, kPrCreateRmSize, 1); err != noErr) {
        (void)unlink(path.c_str()); // Ignored: as above.
        return fail(err);
    }
    // The upload resets the room, which closes this editor: nothing of it is touched after.
    OSErr err = CwUpload(chatWindow, &file, name.c_str(), 1, 1);
    if (err != noErr) {
        (void)unlink(path.c_str()); // Ignored: as above.
        CwLogError(chatWindow, kReSavingText, err);
        // The chat window is looked up again, since it may have gone during the upload. record is
        // read only when it is still known.
        if (WindowRef editor = chat::RecordOf(chatWindow) ? (*record)->roomEditorWindow : nullptr)
            ReClose(editor);
    }
    return err;
}

// Writes a template from the room as the editor shows it. The text is plain even when the room's
// file name ends in ".rmz", because packing is switched off here.
OSErr reExportFile(ReInfoRec* info, char const* path)
{
    if (!path || !info->room)
        return paramErr;
    uint8_t settings[kPrCreateRmSize] {};
    admin::ReBuildSettings(info, settings);
    PrCl_CreateRmRec create {};
    // Reads the sides back from the big-endian record: bytes 02 00 give 512. Taken from there,
    // they already have the lower limit of 132.
    create.width = uint16_t(settings[kPrRmWidthOffset] << 8 | settings[kPrRmWidthOffset + 1]);
    create.height = uint16_t(settings[kPrRmHeightOffset] << 8 | settings[kPrRmHeightOffset + 1]);
    std::string body;
    OSErr err = admin::ReBuildDescription(**info->room, &create, false, &body);
    if (err == noErr)
        err = platform::WriteFileAtomic(path, body);
    if (err != noErr)
        CwLogError(info->chatWindow, "exporting room", err);
    return err;
}

// Replaces the contents of the open room with a template. The file is read before anything is
// removed, so one that can't be read leaves the room untouched; once the old objects are freed
// there is no way back, and a failed import shows whatever is left.
OSErr reImportFile(ReInfoRec* info, FSSpec const* file)
{
    admin::RePortSaver saver(info->window);
    SetPortWindowPort(info->window);
    CwInfoHdl record = chat::RecordOf(info->chatWindow);
    if (!record || !file)
        return paramErr;
    Handle text = nullptr;
    if (OSErr err = CwReadRoomDescFile(file, &text); err != noErr) {
        CwLogError(info->chatWindow, "importing room", err);
        return err;
    }
    // The old spots go: nothing of the editor may point into them.
    admin::ReClearSelection(info);
    // A null spot closes the script editors of every spot, as all of them are about to be freed.
    reCloseSpotScripts(info, nullptr);
    reSelectRow(info->spotList, -1);
    // A count of 0 makes the List Manager delete all rows.
    LDelRow(0, 0, info->spotList);
    reSelectSpot(info, -1);
    // The import gets the plain pointer *text, so the block must not move until it is done.
    HLock(text);
    OSErr err;
    {
        // Freeing the old objects and reading the new ones happen under one lock, so that code
        // which takes glMutex doesn't meet a half-built room. The lock ends with this block,
        // before lists and fields are redrawn.
        platform::SemaphoreLock lock((*record)->glMutex);
        chat::FreeRoomObjects((*record)->room);
        info->importing = 1;
        CwRoomRec** room = nullptr;
        err = CwImportRoomDesc(info->chatWindow, *text, &room);
        info->importing = 0;
    }
    DisposeHandle(text);
    // Done before the error check, because the list has to match the room after a failed import as
    // well.
    admin::ReFillSpotList(info);
    if (err != noErr) {
        CwLogError(info->chatWindow, "importing room", err);
        admin::ReRedrawSpotArea(info);
        return err;
    }
    CwRoomRec* room = *info->room;
    // A template without a size keeps the room's.
    if (room->width >= 1 && room->width <= 4095 && room->height >= 1 && room->height <= 4095) {
        (*record)->roomWidth = room->width;
        (*record)->roomHeight = room->height;
        cwAdjustRoom(info->chatWindow);
    }
    admin::ReSetField(info, 2, room->backgroundName);
    char number[16];
    // Taken from the chat window's record, not from the template, so the fields show the kept size
    // when the template has none.
    std::snprintf(number, sizeof number, "%d", int((*record)->roomWidth));
    admin::ReSetField(info, 4, number);
    std::snprintf(number, sizeof number, "%d", int((*record)->roomHeight));
    admin::ReSetField(info, 5, number);
    for (int f : { 2, 4, 5 })
        admin::ReRedrawField(info, f);
    (void)chat::RequestRoomBackground(record); // Ignored: a background that does not come leaves the room black.
    if (room->spots) {
        reSelectRow(info->spotList, 0);
        reSelectSpot(info, 0);
    } else {
        admin::ReRedrawSpotArea(info);
    }
    chat::DirtyWholeView(record);
    return noErr;
}

// ---- Pictures and sounds -------------------------------------------------------------------------

OSErr reChooseBackgroundFile(ReInfoRec* info, FSSpec const* file)
{
    admin::RePortSaver saver(info->window);
    SetPortWindowPort(info->window);
    Handle data = nullptr;
    std::string path;
    // Each step below runs only while err is noErr, so every failure reaches the one place that
    // frees data and logs.
    OSErr err = platform::SpecToPath(*file, &path);
    std::vector<uint8_t> bytes;
    if (err == noErr)
        err = platform::ReadFileBounded(path, 64u << 20, &bytes);
    Rect bounds {};
    if (err == noErr) {
        data = NewHandle(Size(bytes.size()));
        if (!data)
            err = memFullErr;
        else if (!bytes.empty())
            std::memcpy(*data, bytes.data(), bytes.size());
    }
    if (err == noErr) {
        try {
            std::unique_ptr<ImageObject> picture;
            // The bytes decide the format, not the extension, so a PNG named "a.jpg" is still read
            // as PNG.
            if (IsGIF(data))
                picture = std::make_unique<GifImageObject>(data);
            else if (IsPNG(data))
                picture = std::make_unique<PNGImageObject>(data);
            else if (IsJPEG(data))
                picture = std::make_unique<JPEGImageObject>(data);
            else
                err = paramErr;
            if (picture)
                bounds = picture->Bounds();
            if (picture && EmptyRect(&bounds))
                err = paramErr;
        } catch (std::exception const&) {
            // A decoder that throws on damaged data is treated like a file of an unknown format.
            err = paramErr;
        }
    }
    // The picture object was made from this handle and has ended with its block above, so the
    // handle can go now.
    if (data)
        DisposeHandle(data);
    if (err != noErr) {
        CwLogError(CwActive() ? CwActive() : info->chatWindow, kReInvalidGraphicText, err);
        return err;
    }
    std::string name = reSpecName(file);
    admin::ReSetField(info, 2, name.c_str());
    CwRoomRec* room = *info->room;
    std::snprintf(room->backgroundName, sizeof room->backgroundName, "%s", name.c_str());
    info->pickedBackground = *file;
    info->backgroundPicked = 1;
    admin::ReEnableControl(info, kReUploadBackground, true);
    char number[16];
    // The same lower limit that reBuildSrvrInfo applies, so the fields show what will be saved: a
    // picture 100 wide and 300 high gives 132 and 300.
    std::snprintf(number, sizeof number, "%d", std::max(132, int(bounds.right - bounds.left)));
    admin::ReSetField(info, 4, number);
    std::snprintf(number, sizeof number, "%d", std::max(132, int(bounds.bottom - bounds.top)));
    admin::ReSetField(info, 5, number);
    for (int f : { 2, 4, 5 })
        admin::ReRedrawField(info, f);
    return noErr;
}

// Takes over just the file's name and place; the picture isn't opened here. The name serves as
// both address and description of the state.
void reChooseStatePictureFile(ReInfoRec* info, FSSpec const* file)
{
    admin::RePortSaver saver(info->window);
    SetPortWindowPort(info->window);
    CwStateRec* state = info->selectedState;
    if (!state)
        return;
    std::string name = reSpecName(file);
    admin::ReSetField(info, 13, name.c_str());
    std::snprintf(state->pictureURL, sizeof state->pictureURL, "%s", name.c_str());
    std::snprintf(state->pictureDesc, sizeof state->pictureDesc, "%s", name.c_str());
    chat::ForgetRoomIndex(*info->room);
    // Kept in the state and not in the editor, so each state remembers its own file when another
    // one is selected before the upload.
    state->pickedPicture = *file;
    state->picturePicked = 1;
    admin::ReEnableControl(info, kReUploadStatePicture, true);
    admin::ReRedrawField(info, 13);
}

void reChooseStateSoundFile(ReInfoRec* info, FSSpec const* file)
{
    admin::RePortSaver saver(info->window);
    SetPortWindowPort(info->window);
    CwStateRec* state = info->selectedState;
    if (!state)
        return;
    std::string name = reSpecName(file);
    admin::ReSetField(info, 16, name.c_str());
    std::snprintf(state->soundURL, sizeof state->soundURL, "%s", name.c_str());
    // As with pictures, the file belongs to the state, and reControlHit uploads it only while
    // soundPicked is set.
    state->pickedSound = *file;
    state->soundPicked = 1;
    admin::ReEnableControl(info, kReUploadStateSound, true);
    admin::ReRedrawField(info, 16);
}

// ---- Props to wear -------------------------------------------------------------------------------

OSErr ReToggleProp(WindowRef editor, uint32_t index)
{
    ReInfoRec* info = ReGetInfo(editor);
    if (!info || !info->selectedState)
        return noErr;
    admin::RePortSaver saver(editor);
    SetPortWindowPort(editor);
    CwStateRec* state = info->selectedState;
    Handle h = nullptr;
    OSErr err = PmGetIdxProp(int(index), &h);
    // The prop is brought into the host's byte order before its header is read.
    if (err == noErr)
        err = PmPropToHost(h);
    PmPropRec prop {};
    if (err == noErr && !PmReadHeader(h, &prop))
        err = paramErr;
    // The owner's identity hash and the reserved bytes after it.
    bool owned = false;
    if (err == noErr && (prop.flags & kPmFlagOwnerBound)) {
        Size size = GetHandleSize(h);
        // Stops at the end of a short prop. A single nonzero byte in this range makes the prop
        // owned; all zeros leave it free to use.
        for (Size i = 96; i < 112 && i < size; ++i)
            owned = owned || (*h)[i] != 0;
    }
    // Everything needed later has been copied into prop and owned, so the handle goes here, ahead
    // of all the returns below.
    if (h)
        DisposeHandle(h);
    if (err != noErr) {
        CwLogError(info->chatWindow, kRePropText, err);
        return err;
    }
    // Looked for before the owner check, so an owned prop that is already on the state can still
    // be taken off.
    for (uint16_t i = 0; i < state->propCount; ++i) {
        if (state->props[i] == prop.id) {
            reRemoveProp(info, i);
            return noErr;
        }
    }
    if (owned) {
        CwLogError(info->chatWindow, kRePropText, -54);
        return -54;
    }
    if (state->propCount >= kCwMaxStateProps) {
        CwLogError(info->chatWindow, kRePropText, paramErr);
        return paramErr;
    }
    // A new array one longer is filled before the old one is freed, so running out of memory
    // leaves the state's props as they were.
    auto* ids = reinterpret_cast<PmPropID*>(NewPtr(Size(sizeof(PmPropID) * (state->propCount + 1u))));
    if (!ids) {
        CwLogError(info->chatWindow, kRePropText, memFullErr);
        return memFullErr;
    }
    if (state->propCount)
        std::memcpy(ids, state->props, sizeof(PmPropID) * state->propCount);
    ids[state->propCount] = prop.id;
    if (state->props)
        DisposePtr(reinterpret_cast<Ptr>(state->props));
    state->props = ids;
    ++state->propCount;
    admin::ReSetPropRange(info, true);
    reDrawProps(info);
    return noErr;
}

void reRemoveProp(ReInfoRec* info, uint16_t index)
{
    admin::RePortSaver saver(info->window);
    SetPortWindowPort(info->window);
    CwStateRec* state = info->selectedState;
    if (!state || index >= state->propCount)
        return;
    // Closes the gap: with five props, removing index 1 moves three ids down, and removing the
    // last moves none. The block keeps its size; propCount says how much of it counts.
    std::memmove(&state->props[index], &state->props[index + 1], sizeof(PmPropID) * size_t(state->propCount - index - 1));
    --state->propCount;
    // Keeps the selection on an existing prop: with the last of five selected, index 4, it falls
    // back to 3. An empty state gets 0.
    if (info->selectedProp >= state->propCount)
        info->selectedProp = state->propCount ? int16_t(state->propCount - 1) : 0;
    admin::ReSetPropRange(info, false);
    reDrawProps(info);
}

void rePropScroll(ReInfoRec* info, int16_t part)
{
    admin::RePortSaver saver(info->window);
    SetPortWindowPort(info->window);
    ControlRef bar = info->controls[kRePropScroll];
    if (!bar)
        return;
    int16_t value = GetControlValue(bar);
    int16_t next = value;
    // A click beside the thumb moves one row like the arrows do, since the strip shows a single
    // row.
    if (part == kControlUpButtonPart || part == kControlPageUpPart)
        --next;
    else if (part == kControlDownButtonPart || part == kControlPageDownPart)
        ++next;
    next = std::clamp<int16_t>(next, GetControlMinimum(bar), GetControlMaximum(bar));
    // At either end the value doesn't change, and holding the button there causes no redraws.
    if (next == value)
        return;
    SetControlValue(bar, next);
    info->propsFirstRow = next;
    reDrawProps(info);
}

void reClickProps(ReInfoRec* info, Point where)
{
    CwStateRec* state = info->selectedState;
    if (!state || !state->propCount)
        return;
    // The strip is one row of four props, each 48 pixels wide. A click 100 pixels from its left
    // edge is column 2, and with first row 1 that is prop 2 + 4 = 6.
    int index = (where.h - info->propsStrip.left) / 48 + 4 * info->propsFirstRow;
    // The last row may have empty places; a click there keeps the selection.
    if (index >= 0 && index < state->propCount) {
        info->selectedProp = int16_t(index);
        reDrawProps(info);
    }
}

// ---- Spot scripts --------------------------------------------------------------------------------

namespace {

constexpr char const* kReOpenScriptText = "Opening script editor";

ReScriptEditorRec* reScriptNode(uintptr_t refcon)
{
    return reinterpret_cast<ReScriptEditorRec*>(refcon);
}

// The chat window's global script of that title, or null.
PlScriptRec* reFindGlobalScript(CwInfoHdl record, char const* title)
{
    // Compares as many characters as a stored name can hold, so a title that was cut when it was
    // stored is still found.
    for (PlScriptRec* g = (*record)->globalScripts; g; g = g->next)
        if (std::strncmp(g->name, title, sizeof g->name - 1) == 0)
            return g;
    return nullptr;
}

// The node ties the script window to its spot. Its address goes to SeOpen as the reference value
// and comes back in the save and close calls, so it must stay where it is until the window has
// closed.
void reOpenSpotScript(ReInfoRec* info)
{
    CwSpotRec* spot = info->selectedSpot;
    if (!spot)
        return;
    auto* node = reinterpret_cast<ReScriptEditorRec*>(NewPtrClear(sizeof(ReScriptEditorRec)));
    if (!node) {
        CwLogError(info->chatWindow, kReOpenScriptText, memFullErr);
        return;
    }
    node->owner = info;
    node->spot = spot;
    char name[40];
    // A titled spot is edited under its title, another under "Spot_" and its id, such as "Spot_7".
    // The last argument of SeOpen tells the two apart.
    if (spot->scriptTitle[0])
        std::snprintf(name, sizeof name, "%s", spot->scriptTitle);
    else
        std::snprintf(name, sizeof name, "Spot_%d", int(spot->id));
    char const* language = spot->scriptLang[0] ? spot->scriptLang : "Python";
    WindowRef window = SeOpen(info->chatWindow, name, language, spot->scriptText ? spot->scriptText : "",
        reSaveSpotScript, reCloseSpotScript, reinterpret_cast<uintptr_t>(node), spot->scriptTitle[0] != 0);
    // The node isn't linked yet, so it can be freed directly.
    if (!window) {
        DisposePtr(reinterpret_cast<Ptr>(node));
        CwLogError(info->chatWindow, kReOpenScriptText, -1);
        return;
    }
    node->window = window;
    node->next = info->scriptEditors;
    if (node->next)
        node->next->previous = node;
    info->scriptEditors = node;
}

}

void reCloseSpotScripts(ReInfoRec* info, CwSpotRec const* spot)
{
    for (ReScriptEditorRec* node = info->scriptEditors; node;) {
        // Read now, because closing the window normally frees node.
        ReScriptEditorRec* next = node->next;
        if (!spot || node->spot == spot) {
            SeClose(node->window);
            // Its close call unlinks and frees the node; an editor that never called back is
            // forgotten here, so that no node outlives its spot.
            for (ReScriptEditorRec* n = info->scriptEditors; n; n = n->next)
                if (n == node) {
                    reCloseSpotScript(nullptr, reinterpret_cast<uintptr_t>(node));
                    break;
                }
        }
        node = next;
    }
}

// Called with the editor's text: the old script is dropped, the text stored and a new script
// prepared. It returns 0 even when the script is refused, as the text was saved, and memFullErr
// when the text couldn't be stored.
uint32_t reSaveSpotScript(char* text, char* title, uintptr_t refcon)
{
    ReScriptEditorRec* node = reScriptNode(refcon);
    ReInfoRec* info = node ? node->owner : nullptr;
    if (!info || !node->spot)
        return 0;
    CwSpotRec* spot = node->spot;
    WindowRef chatWindow = info->chatWindow;
    CwInfoHdl record = chat::RecordOf(chatWindow);
    if (spot->scriptText)
        DisposePtr(spot->scriptText);
    spot->scriptText = nullptr;
    // The old script stops: a titled spot's global script is prepared again below under the new
    // text, an untitled spot's own script goes.
    PlScriptRec* global = nullptr;
    // This is still the title from before the save, so the global script is found under the name
    // it was stored with.
    if (spot->scriptTitle[0]) {
        if (record && (global = reFindGlobalScript(record, spot->scriptTitle)))
            CwScDelete(&global->script, chatWindow);
    } else {
        CwScDelete(&spot->preparedScript, chatWindow);
    }
    // Saving an empty text removes the script and ends here; title and language stay.
    if (!text || !*text)
        return 0;
    size_t n = std::strlen(text);
    spot->scriptText = NewPtr(Size(n + 1));
    if (!spot->scriptText) {
        CwLogError(chatWindow, "saving spot script", memFullErr);
        return uint32_t(memFullErr);
    }
    std::memcpy(spot->scriptText, text, n + 1);
    std::snprintf(spot->scriptLang, sizeof spot->scriptLang, "%s", "Python");
    if (!title || !*title) {
        spot->scriptTitle[0] = 0;
        char name[16];
        std::snprintf(name, sizeof name, "Spot_%d", int(spot->id));
        PlPreppedScriptRec* prepared = nullptr;
        (void)CwScPrepScript(spot->scriptLang, name, name, spot->scriptText, &prepared,
            chatWindow); // Ignored: a refused script is the plugin's to report; the text stays.
        // Without a result the spot keeps its text and has no prepared script until a later save
        // succeeds.
        if (prepared) {
            spot->preparedScript = prepared;
            CwLogMessage(chatWindow, "Script compile successful");
        }
        return 0;
    }
    std::snprintf(spot->scriptTitle, sizeof spot->scriptTitle, "%s", title);
    if (!record)
        return 0;
    // A script that was titled before keeps its record and just gets the new name below. A newly
    // titled one, or one whose record isn't found, gets a fresh record at the head of the list.
    if (!global) {
        global = reinterpret_cast<PlScriptRec*>(NewPtrClear(sizeof(PlScriptRec)));
        if (!global) {
            CwLogError(chatWindow, "parsing global script", memFullErr);
            return 0;
        }
        global->next = (*record)->globalScripts;
        if (global->next)
            global->next->prev = global;
        (*record)->globalScripts = global;
    }
    PlPreppedScriptRec* prepared = nullptr;
    (void)CwScPrepScript(spot->scriptLang, spot->scriptTitle, spot->scriptTitle, spot->scriptText, &prepared,
        chatWindow); // Ignored: likewise.
    if (prepared) {
        std::snprintf(global->name, sizeof global->name, "%s", spot->scriptTitle);
        global->script = prepared;
        CwLogMessage(chatWindow, "Script compile successful");
    }
    return 0;
}

// Takes the node out of the editor's list and frees it. The window isn't used, which is why
// reCloseSpotScripts can pass null for it.
void reCloseSpotScript(WindowRef, uintptr_t refcon)
{
    ReScriptEditorRec* node = reScriptNode(refcon);
    if (!node)
        return;
    // The first node has no predecessor to mend, so the list's head moves on instead.
    if (ReInfoRec* info = node->owner; info && info->scriptEditors == node)
        info->scriptEditors = node->next;
    if (node->previous)
        node->previous->next = node->next;
    if (node->next)
        node->next->previous = node->previous;
    DisposePtr(reinterpret_cast<Ptr>(node));
}

// ---- Clicks --------------------------------------------------------------------------------------

void reToggleBox(ReInfoRec* info, int box)
{
    admin::RePortSaver saver(info->window);
    SetPortWindowPort(info->window);
    GrpButtonCls* button = info->boxes[box];
    if (!button || !button->enabled)
        return;
    button->state = button->state == kReBoxChecked ? kReBoxClear : kReBoxChecked;
    // The boxes show the opposite of their bits.
    bool set = button->state == kReBoxClear;
    uint32_t flag = admin::ReBoxFlag(box);
    // Boxes 11 to 18 belong to the selected spot and those from 19 to the selected state. Boxes 0
    // to 10 are the room's: they change just their own look here, and ReBuildSettings reads them
    // when saving.
    if (box >= 11 && box <= 18 && info->selectedSpot) {
        CwSpotRec* spot = info->selectedSpot;
        // Touches one bit: with flags 5 and flag 4, clearing leaves 1 and setting leaves 5.
        spot->flags = set ? spot->flags | flag : spot->flags & ~flag;
        reRefreshChatSpot(info, spot);
    } else if (box >= 19 && info->selectedState) {
        CwStateRec* state = info->selectedState;
        state->flags = set ? state->flags | flag : state->flags & ~flag;
        // This flag decides whether the state dresses the user, so the prop controls follow it.
        // The button for the prop list also stays off while that list is open.
        if (box == 19) {
            admin::ReEnableControl(info, kRePropScroll, set);
            admin::ReEnableControl(info, kReProps, set && !info->propListWindow);
            admin::ReEnableControl(info, kReRemoveProp, set);
            reDrawProps(info);
        }
    }
    admin::ReRedrawBox(info, box);
}

// Carries out a button's command once the mouse was released on it. Saving and closing can end the
// editor, so those cases return without using info again.
void reControlHit(ReInfoRec* info, int16_t ref)
{
    admin::RePortSaver saver(info->window);
    SetPortWindowPort(info->window);
    switch (ref) {
    case kReSave:
        (void)reSave(info); // Ignored: its failure is logged.
        return;
    case kReClose:
        ReClose(info->window);
        return;
    case kReExport:
        reExport(info);
        return;
    case kReImport:
    case kReChooseBackground:
    case kReChooseStatePicture:
    case kReChooseStateSound:
        reChoose(info, ref);
        return;
    case kReUploadBackground:
        if (info->backgroundPicked)
            reUploadPicked(info, 2, &info->pickedBackground);
        return;
    case kReUploadStatePicture:
        if (info->selectedState && info->selectedState->picturePicked)
            reUploadPicked(info, 13, &info->selectedState->pickedPicture);
        return;
    case kReUploadStateSound:
        if (info->selectedState && info->selectedState->soundPicked)
            reUploadPicked(info, 16, &info->selectedState->pickedSound);
        return;
    case kReNewSpot:
        reNewSpot(info);
        return;
    case kReDuplicateSpot:
        reDuplicateSpot(info);
        return;
    case kReDeleteSpot:
        reDeleteSpot(info);
        return;
    case kReSpotScript:
        reOpenSpotScript(info);
        return;
    case kReNewState:
        reNewState(info);
        return;
    case kReDeleteState:
        reDeleteState(info);
        return;
    case kReProps:
        // One prop list per editor: the button is switched off while its window is open.
        if (!info->propListWindow && info->selectedState) {
            info->propListWindow = props::PlOpen(info->window, true);
            if (info->propListWindow)
                admin::ReEnableControl(info, kReProps, false);
        }
        return;
    case kReRemoveProp:
        if (info->selectedState && info->selectedState->propCount)
            reRemoveProp(info, uint16_t(info->selectedProp));
        return;
    default:
        return;
    }
}

// Tries the parts of the window in a fixed order: title bar and close box, then the two lists,
// prop strip, controls, text fields and boxes. The first one hit ends the search, and a click on
// none of them drags the window.
OSStatus reEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled)
{
    ReInfoRec* info = ReGetInfo(window);
    if (!info || !event)
        return noErr;
    if (part == inDrag) {
        Point saved {};
        chat::DragAndKeepPosition(window, event->where, &saved);
        if (maPrefs) {
            maPrefs->settings.roomEditorPos = saved;
            (void)maPrefs->Save(); // Ignored: a place not saved is only forgotten at the next start.
        }
        *handled = true;
        return noErr;
    }
    if (part == inGoAway) {
        *handled = true;
        // True only when the mouse is released inside the box, so sliding off it keeps the editor
        // open.
        if (TrackGoAway(window, event->where))
            ReClose(window);
        return noErr;
    }
    if (part != inContent)
        return noErr;
    *handled = true;
    admin::RePortSaver saver(window);
    SetPortWindowPort(window);
    // A copy is converted, as the drag at the end still needs event->where in global coordinates.
    Point local = event->where;
    GlobalToLocal(&local);
    RGBColor const black { 0, 0, 0 };
    for (ListHandle list : { info->spotList, info->stateList }) {
        Rect r = (**list).rView;
        // Takes in the scroll bar beside the rows, so LClick can handle it as well.
        r.right = int16_t(r.right + 16);
        if (!PtInRect(local, &r))
            continue;
        (void)reProcessText(info); // Ignored: a background not fetched is fetched with the room.
        // LClick draws rows while it tracks, so the port has the list's colours for that time and
        // the window's colours again before anything else is drawn.
        RGBForeColor(&CMTextGrnClr);
        RGBBackColor(&black);
        (void)LClick(local, event->modifiers, list); // Ignored: a double click is a click here.
        RGBForeColor(&black);
        RGBBackColor(&CMVBackClr);
        // Commands and closing can happen while the mouse is tracked, so info is used again only
        // if the window still has it.
        if (ReGetInfo(window) != info)
            return noErr;
        int16_t row = admin::ReSelectedRow(list);
        if (row < 0)
            return noErr;
        if (list == info->spotList) {
            // Compares the spot and not the row, so a click on the scroll bar or on the row
            // already selected doesn't reload the fields.
            if (admin::ReSpotAt(info, row) != info->selectedSpot) {
                admin::ReClearSelection(info);
                reSelectSpot(info, row);
            }
        } else if (info->selectedSpot && admin::ReStateAt(info->selectedSpot, row) != info->selectedState) {
            reSelectState(info, info->selectedSpot, row);
        }
        reDrawWindow(info);
        return noErr;
    }
    if (PtInRect(local, &info->propsStrip)) {
        reClickProps(info, local);
        return noErr;
    }
    ControlRef control = nullptr;
    if (FindControl(local, window, &control) && control) {
        int16_t ref = int16_t(GetControlReference(control));
        // Handled before the other controls because it acts while the button is held, not on
        // release.
        if (ref == kRePropScroll) {
            reTrackPropScroll(info, control, local);
            return noErr;
        }
        RGBBackColor(&CMVBackClr);
        if (TrackControl(control, local, nullptr) && ReGetInfo(window) == info)
            reControlHit(info, ref);
        return noErr;
    }
    for (int16_t f = 0; f < kReFieldCount; ++f) {
        if (!PtInRect(local, &info->fields[f].frame))
            continue;
        // In the field that has the focus, a click places the caret and shift extends the
        // selection; with the control key down it does nothing.
        if (f == info->currentField) {
            if (!(event->modifiers & controlKey)) {
                cwSetTextColors(true);
                TEClick(local, (event->modifiers & shiftKey) != 0, info->fields[f].te);
                RGBBackColor(&CMVBackClr);
            }
        } else if (info->fields[f].flags & chat::kFieldEditable) {
            (void)reProcessText(info); // Ignored: a background not fetched is fetched with the room.
            // The first click on another field just moves the focus there. Fields that aren't
            // editable swallow the click.
            reSetFocus(info, f);
        }
        return noErr;
    }
    for (int b = 0; b < kReBoxCount; ++b) {
        GrpButtonCls* box = info->boxes[b];
        if (!box || !box->InButton(local, false))
            continue;
        // Tells afterwards whether tracking changed the box. If so, the change is undone and
        // reToggleBox makes it again together with the flag and redraw; if not, nothing happens.
        uint8_t before = box->state;
        if (box->Track() && ReGetInfo(window) == info && box->state != before) {
            box->state = before; // Flipped again with the record's flag.
            reToggleBox(info, b);
        }
        return noErr;
    }
    Point saved {};
    chat::DragAndKeepPosition(window, event->where, &saved);
    // The new place is kept in the settings in memory, while a drag by the title bar also saves
    // them at once.
    if (maPrefs)
        maPrefs->settings.roomEditorPos = saved;
    return noErr;
}
