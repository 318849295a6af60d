#pragma once
// The Dialog Manager: dialogs and alerts built from 'DLOG', 'ALRT' and 'DITL' resources, their
// items (buttons, check boxes, radio buttons, static and edit text, user items, icon and picture
// places), modal loops, modeless dialog events, and the save-file chooser.
//
// A DialogRef owns its window, its controls and its edit fields; DisposeDialog frees them all.
// Item numbers are 1-based. Texts are Mac Roman.
//
// Modal loops (ModalDialog, Alert, NavPutFile) wait through the event calls, so the headless
// script runs while they wait: it asks platform::FrontModalTitle() what is up and answers with
// platform::ClickDialogButton(title) or typed keys.

#include "platform/control/control.h"
#include "platform/event/event.h"
#include "platform/mac_errors.h"
#include "platform/mac_types.h"
#include "platform/textedit/textedit.h"
#include "platform/window/window.h"

#include <string>
#include <vector>

using DialogItemIndex = int16_t;
using DialogItemType = int16_t;
using ModalFilterProcPtr = Boolean (*)(DialogRef dialog, EventRecord* event, DialogItemIndex* itemHit);
using ModalFilterUPP = ModalFilterProcPtr;
using UserItemProcPtr = void (*)(DialogRef dialog, DialogItemIndex item);
using UserItemUPP = UserItemProcPtr;

enum : DialogItemType {
    kUserDialogItem = 0,
    userItem = 0,
    ctrlItem = 4,
    btnCtrl = 0,
    chkCtrl = 1,
    radCtrl = 2,
    resCtrl = 3,
    kButtonDialogItem = 4,
    kCheckBoxDialogItem = 5,
    kRadioButtonDialogItem = 6,
    kResourceControlDialogItem = 7,
    statText = 8,
    kStaticTextDialogItem = 8,
    editText = 16,
    kEditTextDialogItem = 16,
    iconItem = 32,
    kIconDialogItem = 32,
    picItem = 64,
    kPictureDialogItem = 64,
    itemDisable = 128,
    kItemDisableBit = 128,
};

enum : DialogItemIndex {
    kStopIcon = 0,
    kNoteIcon = 1,
    kCautionIcon = 2,
    ok = 1,
    cancel = 2,
};

struct DialogItemRec {
    DialogItemType type;   // Without itemDisable.
    bool enabled;
    bool hidden;
    Rect rect;             // Local to the dialog's port.
    std::string text;      // Static text, edit text at creation, button title.
    int16_t resID;         // Icon, picture or 'CNTL' id.
    ControlRef control;    // Control items.
    TEHandle te;           // Edit text items.
    Handle textHandle;     // What GetDialogItem hands out for text items (the item's key).
    UserItemUPP userProc;  // User items.
};

struct DialogRecord {
    WindowRef window;
    std::vector<DialogItemRec> items;
    DialogItemIndex editField;   // The current edit item, 0 for none.
    DialogItemIndex defaultItem; // Return and Enter press it.
    DialogItemIndex cancelItem;  // Escape and Ctrl-period press it; 0 for none.
    int16_t alertIcon;           // -1, or kStopIcon/kNoteIcon/kCautionIcon.
    DialogItemIndex pendingHit;  // A button pressed from the headless script.
    bool fixedCursor;            // The modal loop leaves the cursor alone (SetDialogTracksCursor false).
};

// Creation and disposal. GetNewDialog: null when 'DLOG' or its 'DITL' is missing or malformed.
DialogRef GetNewDialog(int16_t dialogID, void* storage, WindowRef behind);
// From a 'DITL' in a handle (the caller keeps it). procID as NewCWindow's.
DialogRef NewDialog(void* storage, Rect const* bounds, ConstStr255Param title, Boolean visible, int16_t procID,
    WindowRef behind, Boolean goAwayFlag, SRefCon refCon, Handle items);
void DisposeDialog(DialogRef dialog);
WindowRef GetDialogWindow(DialogRef dialog);
DialogRef GetDialogFromWindow(WindowRef window); // Null for a window that is not a dialog's.
void DrawDialog(DialogRef dialog);
void UpdateDialog(DialogRef dialog, RgnHandle updateRgn);

// Items.
void GetDialogItem(DialogRef dialog, DialogItemIndex item, DialogItemType* itemType, Handle* itemHandle, Rect* box);
// Changes an item's type flag (itemDisable), rectangle, and for user items its procedure.
OSErr GetDialogItemAsControl(DialogRef dialog, DialogItemIndex item, ControlRef* control);
void GetDialogItemText(Handle itemHandle, Str255 text);
void SetDialogItemText(Handle itemHandle, ConstStr255Param text);
void SelectDialogItemText(DialogRef dialog, DialogItemIndex item, int16_t start, int16_t end);
DialogItemIndex CountDITL(DialogRef dialog);
DialogItemIndex GetDialogKeyboardFocusItem(DialogRef dialog);
OSErr SetDialogDefaultItem(DialogRef dialog, DialogItemIndex item);
OSErr SetDialogCancelItem(DialogRef dialog, DialogItemIndex item);
// While a modal loop runs, a dialog that tracks the cursor (the default) shows the I-beam over its
// visible edit-text items and the arrow elsewhere.
OSErr SetDialogTracksCursor(DialogRef dialog, Boolean tracks);
// Texts put in place of ^0 to ^3 in the static and edit text of dialogs made from now on. The
// substitution is made once: a parameter that itself holds "^1" stays as it is.
void ParamText(ConstStr255Param p0, ConstStr255Param p1, ConstStr255Param p2, ConstStr255Param p3);

// Modal loops. ModalDialog runs one event through filter (when given) and then the standard
// handling, until an enabled item is hit; update events of other windows go to the modal update
// hook. Alerts show, run until an item is hit, and are disposed; they return the item, or -1
// when the 'ALRT' or its 'DITL' is missing.
// The colour picker: a modal window with red, green and blue sliders (starting at *inColor) and a
// swatch. True, with the colour in *outColor, on OK (or Return); false on Cancel (or Escape).
// where (global) places its top-left when positive, else it is centred on the main screen.
Boolean GetColor(Point where, ConstStr255Param prompt, RGBColor const* inColor, RGBColor* outColor);
namespace platform {
// Sets the open colour picker's sliders (as a script does), to be confirmed with OK.
void SetColorPickerAnswer(RGBColor const& colour);
bool ColorPickerOpen();
}
void ModalDialog(ModalFilterUPP filter, DialogItemIndex* itemHit);
DialogItemIndex Alert(int16_t alertID, ModalFilterUPP filter);
DialogItemIndex StopAlert(int16_t alertID, ModalFilterUPP filter);
DialogItemIndex NoteAlert(int16_t alertID, ModalFilterUPP filter);
DialogItemIndex CautionAlert(int16_t alertID, ModalFilterUPP filter);

// Modeless dialogs.
Boolean IsDialogEvent(EventRecord const* event);
// Handles a dialog event; true with *dialog and *itemHit when an enabled item was hit.
Boolean DialogSelect(EventRecord const* event, DialogRef* dialog, DialogItemIndex* itemHit);

// The save-file chooser: a modal dialog listing the folder, with a name field and "Save" and
// "Cancel" buttons. noErr with the reply filled, or userCanceledErr.
struct NavReplyRecord {
    Boolean validRecord;
    Boolean replacing;  // A file of that name exists.
    std::string path;   // The file's path (UTF-8).
    std::string name;   // The name as typed (Mac Roman).
};
OSErr NavPutFile(ConstStr255Param defaultName, OSType fileType, NavReplyRecord* reply, char const* folder = nullptr);

// The open-file chooser: a modal dialog listing a folder (folders first), a name field and "Open"
// and "Cancel" buttons. Open with a listed file's name chooses it; with a listed folder's name (or
// "..") it moves into that folder; a click on a line of the listing puts its name in the field. A
// name that is not listed is refused and selected again. The filter decides what is listed (null:
// everything). noErr with reply->path and reply->name set, or userCanceledErr.
struct NavFileItemRec {
    std::string name;  // Mac Roman.
    bool isFolder;
    OSType fileType;   // As the file manager reports it; 0 for folders.
};
using NavFilterUPP = Boolean (*)(NavFileItemRec const* item, void* callBackUD);
OSErr NavGetFile(NavFilterUPP filter, void* callBackUD, NavReplyRecord* reply, char const* folder = nullptr);

namespace platform {

// A window of the program that runs a modal loop of its own (a prompt), counted as modal while
// the scope lives: FrontModalWindow and FrontModalTitle name it when no modal dialog is above it,
// and ClickDialogButton presses its push buttons, which its loop takes with TakeModalButtonPress.
class ModalWindowScope {
public:
    explicit ModalWindowScope(WindowRef window);
    ~ModalWindowScope();
    ModalWindowScope(ModalWindowScope const&) = delete;
    ModalWindowScope& operator=(ModalWindowScope const&) = delete;

private:
    WindowRef m_window;
};
// The window of the innermost modal loop (a dialog's or a modal window's), null when none runs.
WindowRef FrontModalWindow();
// The number of the innermost modal window's loop (each ModalWindowScope takes the next one, so
// two prompts are told apart even when the second reuses the first's address); 0 when none runs
// or a modal dialog is above it.
uint64_t FrontModalWindowSerial();
// The button of window the script pressed since the last call (null: none).
ControlRef TakeModalButtonPress(WindowRef window);
// Presses the enabled, shown push button titled title of the innermost modal window (when no
// modal dialog is above it). False when there is none.
bool PressModalWindowButton(char const* title);

// The title of the front modal dialog, alert or modal window running a modal loop (an untitled
// alert answers with its first static text); empty when none is up.
std::string FrontModalTitle();
DialogRef FrontModalDialog();
// Presses the enabled button titled title of the front modal dialog or modal window (or of the
// front modeless dialog when no modal loop runs); its loop takes that press next. False when
// there is none.
bool ClickDialogButton(char const* title);

}
