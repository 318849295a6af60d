#pragma once
// The room editor: a window in which an operator edits the room the chat window shows (its server
// settings, background, spots and their states) in place, so that the room view shows each change
// at once, and saves it for everyone (the settings as 'UpRm', the description as an upload).
//
// At most one editor per chat window (roomEditorWindow). Whatever takes the room's spots away
// (a room change, a description read again, a lost connection, Save's own upload, the chat window
// closing) closes the editor first, so that it never holds a spot or state that is gone.
//
// Fields (text, in Tab order):
//   0 room name   1 description file   2 background   3 room id   4 width   5 height   6 number
//   7 spot id   8 link   9 points   10 title   11 target
//   12 state id   13 picture   14 x   15 y   16 sound   17 target   18 pause   19 value   20 light
// Boxes 0-10 room flags (checked while the bit is clear), 11-18 the spot's flags, 19-26 the
// state's. Controls by reference: 0 Save, 1 Close, 2 Export, 3 Import, 4/5 choose/upload the
// background, 6/7 the state's picture, 8/9 its sound, 10 new spot, 11 duplicate, 12 delete spot,
// 13 spot script, 14 new state, 15 delete state, 16 props, 17 remove prop, 18 the props scroll bar.

#include "admin/cr_create_room.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_scripts.h"
#include "chat/cw_window.h"
#include "chat/pw_prompt.h"
#include "platform/event/event.h"
#include "platform/files/files.h"
#include "platform/list/list.h"
#include "platform/qd/qd.h"
#include "platform/window/window.h"
#include "shell/grp_button.h"

#include <cstdint>
#include <string>
#include <type_traits>

constexpr int16_t kReWindowID = 2300;
constexpr int kReFieldCount = 21;
constexpr int kReBoxCount = 27;
constexpr int kReControlCount = 19;
constexpr int16_t kReNoField = -1;
constexpr uint16_t kRePermEditRoom = 0x4;
// A box's button state: its up icon draws the check mark. Every flag box is checked while its
// flag's bit is clear.
constexpr uint8_t kReBoxChecked = 0;
constexpr uint8_t kReBoxClear = 1;
// Upload names travel in 32 bytes with their terminator.
constexpr size_t kReUploadNameMax = 31;

enum ReControl : int16_t {
    kReSave = 0,
    kReClose,
    kReExport,
    kReImport,
    kReChooseBackground,
    kReUploadBackground,
    kReChooseStatePicture,
    kReUploadStatePicture,
    kReChooseStateSound,
    kReUploadStateSound,
    kReNewSpot,
    kReDuplicateSpot,
    kReDeleteSpot,
    kReSpotScript,
    kReNewState,
    kReDeleteState,
    kReProps,
    kReRemoveProp,
    kRePropScroll,
};

struct ReInfoRec;

// An open script editor on a spot's script: the node of the editor record's list (newest first)
// and the reference value the script editor hands back to the two calls below.
struct ReScriptEditorRec {
    ReScriptEditorRec* next;
    ReScriptEditorRec* previous;
    WindowRef window;     // The script editor.
    ReInfoRec* owner;     // The room editor whose list holds the node (it closes the node first).
    CwSpotRec* spot;
};

struct ReInfoRec {
    WindowRef window;
    WindowRef chatWindow;
    WindowRef propListWindow;
    ReScriptEditorRec* scriptEditors;
    CwRoomRec** room;
    CwSpotRec* selectedSpot;
    CwStateRec* selectedState;
    Rect header;
    Rect spotArea;
    Rect stateArea;
    Rect propsStrip;
    FSSpec pickedBackground;
    uint8_t backgroundPicked;
    GWorldPtr picture;
    GDHandle pictureDevice;
    int16_t currentField;
    chat::TextFieldRec fields[kReFieldCount];
    GrpButtonCls* boxes[kReBoxCount];
    ListHandle spotList;
    ListHandle stateList;
    ControlRef controls[kReControlCount];
    int16_t propsFirstRow;
    int16_t selectedProp;
    uint8_t ready;
    uint8_t importing;     // The editor's own import clears the spots: it stays open.
};

// Opens the editor on the chat window's room; null when the window or its parts cannot be made.
WindowRef ReOpen(WindowRef chatWindow, CwRoomRec** room);
// Closes it: the prop list it opened, its script editors, the window. Nothing is sent or undone.
void ReClose(WindowRef editor);
// The editor's record; null for any other window.
ReInfoRec* ReGetInfo(WindowRef editor);
// The room's settings from the world: the server fields and the room boxes; Save, Export and
// Import become usable.
void ReRoomInfo(WindowRef editor, PrSv_EditInfoRec const* info);
// The prop list the editor opened has closed.
void ReListClose(WindowRef editor);
// A double click on local prop index in that list: the selected state wears it, or no longer.
[[nodiscard]] OSErr ReToggleProp(WindowRef editor, uint32_t index);
// Gives the chat window and the prop list the editor's hooks (start-up).
void ReInstall();

// The chat window's side: opens the editor (or brings it forward), forgets a closed one.
void CwEditRoom(WindowRef chatWindow);
void CwEndRoomEdit(WindowRef chatWindow);

// Selection and text, as clicks and keys use them.
void reSelectSpot(ReInfoRec* info, int16_t row);
void reSelectState(ReInfoRec* info, CwSpotRec* spot, int16_t row);
// Applies the focus field's text to the records; the memory error when a background request
// cannot be made (the text stays applied).
OSErr reProcessText(ReInfoRec* info);
void reSetFocus(ReInfoRec* info, int16_t field);
void reRemoveProp(ReInfoRec* info, uint16_t index);
void reDrawWindow(ReInfoRec* info);
void reDrawProps(ReInfoRec* info);

// Commands. reControlHit carries out a control's command as a click on it would; the choosers'
// commands ask for a file, then call the re...File functions, which tests call directly.
void reControlHit(ReInfoRec* info, int16_t ref);
// A click on check box box: its value flips and the flag follows (set while unchecked).
void reToggleBox(ReInfoRec* info, int box);
// Save: the settings, then the description to a file of the temporary folder uploaded under the
// description field's name. noErr when the upload started (the editor is then closed); else the
// error, logged, with nothing sent and the editor open.
[[nodiscard]] OSErr reSave(ReInfoRec* info);
[[nodiscard]] OSErr reExportFile(ReInfoRec* info, char const* path);
[[nodiscard]] OSErr reImportFile(ReInfoRec* info, FSSpec const* file);
[[nodiscard]] OSErr reChooseBackgroundFile(ReInfoRec* info, FSSpec const* file);
void reChooseStatePictureFile(ReInfoRec* info, FSSpec const* file);
void reChooseStateSoundFile(ReInfoRec* info, FSSpec const* file);
// One row of the props strip scrolled by the scroll bar's part (20 to 23).
void rePropScroll(ReInfoRec* info, int16_t part);
// The props strip's click at local point where.
void reClickProps(ReInfoRec* info, Point where);
// The script editor's calls for a spot's script (refcon: its ReScriptEditorRec). Saving keeps the
// text on the spot and prepares it, as "Spot_<id>" or as the global script of its title; an empty
// text removes the spot's script. Closing forgets the editor.
uint32_t reSaveSpotScript(char* text, char* title, uintptr_t refcon);
void reCloseSpotScript(WindowRef window, uintptr_t refcon);
static_assert(std::is_same_v<decltype(&reSaveSpotScript), SeSaveProcPtr>);
static_assert(std::is_same_v<decltype(&reCloseSpotScript), SeCloseProcPtr>);
// Closes the script editors of spot (null: all of them), as deleting the spot or closing the
// room editor does.
void reCloseSpotScripts(ReInfoRec* info, CwSpotRec const* spot);

// Window handlers.
OSStatus reEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);
OSStatus reEvKeyDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);
Boolean reMenuHandler(WindowRef window, uint16_t command);
void reMove(WindowRef window, int16_t h, int16_t v);

// Helpers shared by the editor's files.
namespace admin {
// Restores the caller's port on every exit, unless that port was the editor's and the editor
// closed meanwhile (Save and Close close it from inside a click): then the port ReClose left
// current stays.
class RePortSaver {
public:
    explicit RePortSaver(WindowRef editor);
    ~RePortSaver();
    RePortSaver(RePortSaver const&) = delete;
    RePortSaver& operator=(RePortSaver const&) = delete;

private:
    GrafPtr m_saved {};
    WindowRef m_editor {};
    GrafPtr m_editorPort {};
};

// A field's text (at most 511 characters).
std::string ReFieldText(ReInfoRec const* info, int field);
void ReSetField(ReInfoRec* info, int field, char const* text);
void ReRedrawField(ReInfoRec* info, int field);
void ReRedrawBox(ReInfoRec* info, int box);
void ReRedrawSpotArea(ReInfoRec* info);
void ReEnableControl(ReInfoRec* info, int16_t ref, bool on);
// The list's selected row, or -1.
int16_t ReSelectedRow(ListHandle list);
void ReLabelRow(ListHandle list, int16_t row, char const* format, int id);
// The spot list's rows from the room, no row selected.
void ReFillSpotList(ReInfoRec* info);
// The row-th spot of the room, and its place; null when the room has fewer.
CwSpotRec* ReSpotAt(ReInfoRec const* info, int16_t row);
CwStateRec* ReStateAt(CwSpotRec const* spot, int16_t row);
// The props scroll bar's range after a change in the selected state's prop count.
void ReSetPropRange(ReInfoRec* info, bool toMaximum);
// Forgets the selection (the lists keep their rows).
void ReClearSelection(ReInfoRec* info);
// The box's room in the window: the box at its top left, then its label.
Rect ReBoxRect(int box);
// The box's flag (the room boxes' bits, the spot's and the state's).
uint32_t ReBoxFlag(int box);
// A name the world can store an upload under: 1 to 31 characters, no "/", not "." or "..".
bool ReCheckUploadName(std::string const& name);
// The description text Save and Export write: the writer's text, packed in the ".rmz" form when
// packed (the plain text when packing fails). The writer's error (nothing usable then).
[[nodiscard]] OSErr ReBuildDescription(CwRoomRec const& room, PrCl_CreateRmRec const* create, bool packed,
    std::string* out);
// The settings record ('UpRm', big-endian) from the fields and room boxes; a description field
// too short is replaced in the field as in the record.
void ReBuildSettings(ReInfoRec* info, uint8_t record[kPrCreateRmSize]);
}
