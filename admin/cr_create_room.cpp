// The create-room dialog, the room record and the server's room settings.

#include "admin/cr_create_room.h"

#include "admin/re_editor.h"
#include "chat/cw_protocol.h"
#include "chat/cw_requests.h"
#include "chat/cw_window.h"
#include "platform/be_reader.h"
#include "platform/be_writer.h"
#include "platform/control/control.h"
#include "platform/pstring.h"
#include "platform/resource/resource.h"
#include "shell/dvf_framework.h"
#include "shell/win_tracking.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

DialogRef gCrDlog = nullptr;

namespace {

enum : uint16_t {
    kCrItemOK = 1,
    kCrItemCancel = 2,
    kCrItemName = 3,
    kCrItemID = 4,
    kCrItemFile = 5,
    kCrItemWidth = 6,
    kCrItemHeight = 7,
    kCrItemThird = 8,
    kCrItemFirstBox = 9,
    kCrItemLastBox = 14,
};

// The dialog's boxes, items 9 to 14, and the flag each sets when checked.
constexpr uint32_t kCrBoxFlags[] = { 0x10, 0x8, 0x1, 0x20, 0x4, 0x2 };

// Every open create-room dialog; each belongs to the chat window that was active when it opened
// (kept in its window's reference constant).
std::vector<DialogRef> g_dialogs;

// The chat window may have closed since the dialog opened, so callers pass the result through
// chat::RecordOf or just compare it before they rely on it.
WindowRef crOwner(DialogRef dialog)
{
    return reinterpret_cast<WindowRef>(GetWRefCon(GetDialogWindow(dialog)));
}

Handle crItemHandle(DialogRef dialog, uint16_t item)
{
    DialogItemType type = 0;
    Handle handle = nullptr;
    Rect box;
    GetDialogItem(dialog, item, &type, &handle, &box);
    return handle;
}

void crSetText(DialogRef dialog, uint16_t item, char const* text)
{
    if (Handle h = crItemHandle(dialog, item)) {
        Str255 p;
        platform::ToPascal(text, p);
        SetDialogItemText(h, p);
    }
}

// The item's text as a C string (at most 255 characters).
void crGetText(DialogRef dialog, uint16_t item, char out[256])
{
    out[0] = 0;
    if (Handle h = crItemHandle(dialog, item)) {
        Str255 p;
        GetDialogItemText(h, p);
        std::memcpy(out, p + 1, p[0]);
        out[p[0]] = 0;
    }
}

int16_t crBoxValue(DialogRef dialog, uint16_t item)
{
    ControlRef control = nullptr;
    if (GetDialogItemAsControl(dialog, item, &control) != noErr || !control)
        return 0;
    return GetControlValue(control);
}

void crClose(DialogRef dialog)
{
    if (!dialog)
        return;
    // The dialog leaves the list first, so that the choice of a new gCrDlog below can't pick the
    // one being disposed of.
    std::erase(g_dialogs, dialog);
    if (gWinTracking)
        gWinTracking->CloseDialog(dialog);
    // Closing the newest dialog leaves the answers to the newest one still open, which may still
    // wait for its id; closing an older one changes nothing for the newest.
    if (gCrDlog == dialog)
        gCrDlog = g_dialogs.empty() ? nullptr : g_dialogs.back();
    DisposeDialog(dialog);
}

// Keeps the low 16 bits of the number: "70000" becomes 4464 and "-1" becomes 65535.
uint16_t crNumber16(char const* text) { return uint16_t(uint32_t(CrReadNumber(text))); }

// Fills and sends the room record from the dialog, then closes it. A window that cannot send
// (disconnected) says so in its log.
void crCreate(DialogRef dialog)
{
    uint8_t record[kPrCreateRmSize];
    platform::BeWriter out(record, sizeof record);
    uint32_t flags = 0;
    // The item number less 9 is the index into kCrBoxFlags: with just items 9 and 14 checked,
    // flags is 0x10 | 0x2 = 0x12.
    for (uint16_t item = kCrItemFirstBox; item <= kCrItemLastBox; ++item) {
        if (crBoxValue(dialog, item))
            flags |= kCrBoxFlags[item - kCrItemFirstBox];
    }
    out.U32At(4, flags);
    char text[256];
    crGetText(dialog, kCrItemName, text);
    out.CStringAt(kPrRmNameOffset, kPrRmNameField, text);
    crGetText(dialog, kCrItemID, text);
    out.U16At(0, crNumber16(text));
    crGetText(dialog, kCrItemFile, text);
    out.CStringAt(kPrRmFileOffset, kPrRmFileField, text);
    crGetText(dialog, kCrItemWidth, text);
    out.U16At(kPrRmWidthOffset, crNumber16(text));
    crGetText(dialog, kCrItemHeight, text);
    out.U16At(kPrRmHeightOffset, crNumber16(text));
    crGetText(dialog, kCrItemThird, text);
    out.U16At(kPrRmThirdOffset, crNumber16(text));
    WindowRef owner = crOwner(dialog);
    // An owner that has closed has no record. Nothing is sent then, and the dialog still closes.
    if (chat::RecordOf(owner)) {
        if (OSErr err = CwReqRoomCreate(owner, record); err != noErr)
            CwLogError(owner, "creating room", err);
    }
    crClose(dialog);
}

// Fills the newest dialog just when the answer comes through that dialog's own chat window;
// otherwise an id from one server could end up in a dialog meant for another.
OSErr crHandleARmI(CwInfoHdl record, chat::PayloadReader& payload)
{
    // A short answer, or one from another window's server, fills nothing.
    if (payload.Length() < 2 || !gCrDlog || crOwner(gCrDlog) != (*record)->window)
        return noErr;
    CrAvailRmID(payload.U16());
    return noErr;
}

OSErr crHandleREIn(CwInfoHdl record, chat::PayloadReader& payload)
{
    PrSv_EditInfoRec info;
    if (!ReDecodeEditInfo(payload.Data(), payload.Length(), &info))
        return noErr;
    // Only an open editor asked for them.
    if (WindowRef editor = (*record)->roomEditorWindow)
        ReRoomInfo(editor, &info);
    return noErr;
}

}

int32_t CrReadNumber(char const* text)
{
    if (!text)
        return 0;
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' || *text == '\v')
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // Capping inside the loop keeps value small enough that the next multiplication by ten
        // can't overflow, however many digits follow. The cap is one above INT32_MAX so that
        // "-2147483648" is still read exactly.
        if (value > int64_t(INT32_MAX) + 1)
            value = int64_t(INT32_MAX) + 1;
    }
    if (negative)
        return int32_t(std::max<int64_t>(-value, INT32_MIN));
    return int32_t(std::min<int64_t>(value, INT32_MAX));
}

// Builds the dialog hidden from the newest list until the tracker has accepted it; a failure
// before that point leaves gCrDlog and g_dialogs as they were.
OSErr CrOpen()
{
    WindowRef owner = CwActive();
    if (!chat::RecordOf(owner) || !gWinTracking)
        return paramErr;
    DlogFuncRec funcs {};
    funcs.kind = kWinKindDialog;
    funcs.evNull = crEvNull;
    funcs.evMouseDown = crEvMouseDown;
    funcs.itemHit = crItemHit;
    DialogRef dialog = GetNewDialog(kCrDialogID, nullptr, reinterpret_cast<WindowRef>(-1));
    if (!dialog) {
        OSErr err = ResError();
        // ResError can be noErr although no dialog was made, so a missing dialog is then reported
        // as resNotFound, not as success.
        return err != noErr ? err : OSErr(resNotFound);
    }
    // crEvNull reads the owner from here and closes a dialog whose owner has no record, so this is
    // set before the tracker gets the handlers.
    SetWRefCon(GetDialogWindow(dialog), reinterpret_cast<SRefCon>(owner));
    crSetText(dialog, kCrItemName, "New Room");
    crSetText(dialog, kCrItemWidth, "512");
    crSetText(dialog, kCrItemHeight, "384");
    crSetText(dialog, kCrItemThird, "16");
    if (OSErr err = gWinTracking->NewDialog(dialog, &funcs); err != noErr) {
        DisposeDialog(dialog);
        return err;
    }
    g_dialogs.push_back(dialog);
    // Set before the request goes out, so that the answer finds this dialog.
    gCrDlog = dialog;
    OSErr err = CwReqAvailRoomID(owner);
    MsPlaceWindow(GetDialogWindow(dialog), Point { 0, 0 }, MsOpenPlace::Centred);
    ShowWindow(GetDialogWindow(dialog));
    SelectWindow(GetDialogWindow(dialog));
    // A request that fails is reported, but the dialog stays open and an id can be typed by hand.
    return err;
}

void CrAvailRmID(uint16_t id)
{
    if (!gCrDlog)
        return;
    char text[32];
    std::snprintf(text, sizeof text, "%u", unsigned(id));
    crSetText(gCrDlog, kCrItemID, text);
    std::snprintf(text, sizeof text, "rm%u.rmd", unsigned(id));
    crSetText(gCrDlog, kCrItemFile, text);
}

OSStatus crEvMouseDown(DialogRef dialog, int16_t part, EventRecord* event, Boolean* handled)
{
    if (part != inDrag || !event || !dialog)
        return noErr;
    DragWindow(GetDialogWindow(dialog), event->where, nullptr);
    // The drag has used up the click, so the event is turned into a null event for whoever looks
    // at it next.
    event->what = nullEvent;
    if (handled)
        *handled = true;
    return noErr;
}

void crItemHit(DialogRef dialog, uint16_t item)
{
    if (item >= kCrItemFirstBox && item <= kCrItemLastBox) {
        ControlRef control = nullptr;
        if (GetDialogItemAsControl(dialog, item, &control) == noErr && control)
            SetControlValue(control, GetControlValue(control) ? 0 : 1);
    } else if (item == kCrItemCancel) {
        crClose(dialog);
    } else if (item == kCrItemOK) {
        crCreate(dialog);
    }
}

void crEvNull(DialogRef dialog, int16_t, Point)
{
    // The dialog goes with its chat window.
    if (!chat::RecordOf(crOwner(dialog)))
        crClose(dialog);
}

void CrCloseAll()
{
    // crClose takes the dialog out of g_dialogs, which is what ends this loop.
    while (!g_dialogs.empty())
        crClose(g_dialogs.back());
}

// Writes the same layout as crCreate, but from the editor's texts. It may change fields: the
// strings are terminated in place and a short file name is replaced there, so the caller can show
// the new one.
void reBuildSrvrInfo(ReSrvrFieldsRec* fields, uint8_t* out, bool* fileReplaced)
{
    if (fileReplaced)
        *fileReplaced = false;
    if (!fields || !out)
        return;
    platform::BeWriter w(out, kPrCreateRmSize);
    // The last byte is forced to zero before strlen and the number reader run over these arrays.
    fields->name[sizeof fields->name - 1] = 0;
    fields->file[sizeof fields->file - 1] = 0;
    fields->roomID[sizeof fields->roomID - 1] = 0;
    w.CStringAt(kPrRmNameOffset, kPrRmNameField, fields->name, 64);
    uint16_t id = crNumber16(fields->roomID);
    // With room id "12" and the file name "a", the name becomes "rm12.rmd".
    if (std::strlen(fields->file) < 4) {
        std::snprintf(fields->file, sizeof fields->file, "rm%d.rmd", int(id));
        if (fileReplaced)
            *fileReplaced = true;
    }
    w.CStringAt(kPrRmFileOffset, kPrRmFileField, fields->file, 511);
    w.U16At(0, id);
    // A side is at least 132. The number goes through a signed 16 bit value first, so "40000"
    // turns into -25536 and then also gives 132.
    auto side = [](char const* text) {
        int16_t v = int16_t(uint16_t(uint32_t(CrReadNumber(text))));
        return uint16_t(v < 132 ? 132 : v);
    };
    w.U16At(kPrRmWidthOffset, side(fields->width));
    w.U16At(kPrRmHeightOffset, side(fields->height));
    w.U16At(kPrRmThirdOffset, crNumber16(fields->third));
    uint32_t flags = 0;
    // The sense is the reverse of the create dialog's: with all eleven boxes unchecked flags is
    // 0x7FF, with all checked it is 0.
    for (int bit = 0; bit < 11; ++bit) {
        if (!fields->checked[bit])
            flags |= 1u << bit;
    }
    w.U32At(4, flags);
}

bool ReDecodeEditInfo(uint8_t const* data, uint32_t length, PrSv_EditInfoRec* out)
{
    if (!data || !out || length < kPrEditInfoSize)
        return false;
    // Copies at most size - 1 bytes and adds the zero itself. Each target array has the size of
    // its field, so the end always fits.
    auto field = [&](uint32_t offset, uint32_t size, char* to) {
        // The string ends inside its field, whatever the server put there.
        size_t n = strnlen(reinterpret_cast<char const*>(data + offset), size - 1);
        std::memcpy(to, data + offset, n);
        to[n] = 0;
    };
    out->roomID = platform::LoadBE16(data);
    out->roomFlags = platform::LoadBE32(data + 4);
    field(8, sizeof out->roomName, out->roomName);
    // The fields follow each other without a gap: 8 + 577 = 585 and 585 + 1025 = 1610.
    field(585, sizeof out->fileName, out->fileName);
    out->width = platform::LoadBE16(data + 1610);
    out->height = platform::LoadBE16(data + 1612);
    out->third = platform::LoadBE16(data + 1614);
    return true;
}

void CrInstall()
{
    static constexpr chat::HandlerRec kTable[] = {
        { PrCode("ARmI"), crHandleARmI },
        { PrCode("REIn"), crHandleREIn },
    };
    chat::InstallHandlers(kTable);
    ReInstall();
}
