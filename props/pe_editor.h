#pragma once
// The prop editor: a floating window in which the user paints a prop (a 160 x 160 32-bit image
// with an 8-bit opacity mask), sets its flags and balloon anchors, and saves it into the local
// prop store. Opened from the prop list, empty (New) or on a stored prop (Edit).
//
// The canvas shows the prop zoomed (1 to 11 canvas pixels a prop pixel) and scrolled. A
// selection is a region in prop coordinates; lifted or pasted pixels float over the prop in three
// maps of the selection's box until they are merged back (a tool change, save, paste, import or
// a new selection). Undo is one level: the prop pair is swapped with the undo pair, so a second
// Undo redoes. The undo copy is taken before each change of pixels (never before a dropper, zoom
// or balloon click), and holds what the user saw: floating pixels merged in.
//
// Main thread only.

#include "platform/control/control.h"
#include "platform/event/event.h"
#include "platform/mac_errors.h"
#include "platform/mac_types.h"
#include "platform/qd/qd.h"
#include "platform/window/window.h"

#include <cstdint>

class GrpButtonCls;

namespace props {

constexpr int16_t kPeWindowID = 1900;
constexpr int16_t kPeSize = 160;
constexpr int16_t kPeMinZoom = 1;
constexpr int16_t kPeMaxZoom = 11;
constexpr int16_t kPePaletteWidth = 196;  // Left of the canvas (186) and its right margin (10).
constexpr int16_t kPeGrowMinWidth = 460;
constexpr int16_t kPeGrowMinHeight = 275;
constexpr int32_t kPePasteMaxSide = 4096; // A pasted picture larger a side is refused.
constexpr uint8_t kPeAntsSteps = 8;
constexpr uint32_t kPeAntsTicks = 5;
// The process scrap's picture flavour: the bytes of a PNG, JPEG or GIF file.
constexpr uint32_t kPeScrapPicture = 0x504E4766; // 'PNGf'

// Control references.
enum : int16_t {
    kPeVertScroll = 1900,
    kPeSaveButton = 1901,
    kPeCloseButton = 1902,
    kPeImportButton = 1903,
    kPeClearButton = 1904,
    kPeHorzScroll = 1915,
    kPeSlider = 1923,
    kPeOpacitySlider = 1961,
    kPePenSlider = 1962,
};

enum PeTool : uint8_t {
    kPePencil = 0,
    kPeEraser = 1,
    kPeBucket = 2,
    kPeDropper = 3,
    kPeBalloons = 4,
    kPeRectangle = 5,
    kPeOval = 6,
    kPeLine = 7,
    kPeZoom = 8,
    kPeSelect = 9,
    kPeToolCount = 10,
};

// The flags the user sets in the editor; the others describe a record's coding and never pass
// from a stored prop into a saved one.
constexpr uint32_t kPeUserFlags = 1 | 2 | 4 | 16;

struct PeInfoRec {
    WindowRef window;
    WindowRef listWindow;
    WindowRef importWindow;
    uint8_t antsPattern[8];
    uint32_t nextAntsTick;
    int16_t windowHeight, windowWidth;
    Rect canvas, palette, palette2, foreSwatch, backSwatch;
    Rect visible;           // Prop coordinates shown in the canvas.
    int16_t zoom;
    RGBColor foreColor, backColor;
    uint32_t flags;
    uint32_t communityHash;
    int16_t cursorId;       // 0: the arrow.
    uint8_t editing;
    uint32_t editIndex;
    uint8_t tool;
    RgnHandle balloonRgn[3]; // Window coordinates.
    RgnHandle selection;     // Prop coordinates, or null.
    Point anchors[3];        // (h, v) in record order.
    uint16_t opacity, penSize;
    uint16_t scrollStart;
    PixMapHandle floatImage, floatMask; // The floating pixels over the selection's box, or null.
    GWorldPtr image, mask, undoImage, undoMask, view, fillImage, fillMask, sampleImage, sampleMask;
    GDHandle imageDev, maskDev, undoImageDev, undoMaskDev, viewDev, fillImageDev, fillMaskDev, sampleImageDev,
        sampleMaskDev;
    ControlRef vScroll, hScroll;
    ControlRef buttons[4];  // Save, close, import, clear.
    GrpButtonCls* switches[4];
    ControlRef tools[kPeToolCount]; // By tool number.
    ControlRef opacitySlider, penSlider;
};
using PeInfoHdl = PeInfoRec**;

// Opens an empty editor for the prop list window list; flag false first moves the saved editor
// position 20 pixels right and down (another editor is open). Null when it cannot be made (an
// offscreen that cannot be made logs "opening prop edit window").
WindowRef PeOpen(WindowRef list, bool flag);
// Opens an editor on the stored prop of local index. Null, with "opening prop edit window" and the
// code logged, when the prop cannot be read or decoded.
WindowRef PeEdit(WindowRef list, uint32_t index, bool flag);
void PeClose(WindowRef window);
void PeUndo(WindowRef window);
// Pastes the process scrap's picture as a floating selection. Nothing without one.
void PePaste(WindowRef window);
PeInfoHdl PeRecordOf(WindowRef window);

// A picture file's bytes (PNG, JPEG, GIF) pasted as a floating selection: noErr, or paramErr for
// something that is no picture, or a picture over kPePasteMaxSide a side, with nothing changed.
[[nodiscard]] OSErr PePastePicture(WindowRef window, uint8_t const* bytes, size_t size);

// A window point (local) as a prop point, by the zoom and the scroll values.
Point PeMapPoint(PeInfoRec const& r, Point local);
// Selects a tool as its button does: floating pixels merged, the selection dropped.
void PeSetTool(PeInfoHdl record, uint8_t tool);
// Saves the canvas into the store: noErr, or the error (logged "saving prop"); the editor stays
// open either way.
[[nodiscard]] OSErr peSaveProp(PeInfoHdl record);
// Puts a host-order record (the callee's) into the canvas, or as a floating selection. The
// decoder's result.
[[nodiscard]] OSErr peImportProp(Handle record, WindowRef editor, bool asSelection);

// Internals shared by the editor's files.

// Makes the editor's view offscreen current, black on white, for copies between its maps (a copy
// colourises by the current port's colours); the port before comes back on exit.
class PeCopyPort {
public:
    explicit PeCopyPort(PeInfoRec const& r);
    PeCopyPort(PeCopyPort const&) = delete;
    PeCopyPort& operator=(PeCopyPort const&) = delete;

private:
    platform::GWorldSaver m_saver;
};

void peErase(PeInfoHdl record);
void peUpdateUndo(PeInfoHdl record);
void peMergeSelect(PeInfoHdl record);
void peDropSelect(PeInfoHdl record);
void peDrawProp(PeInfoHdl record);
void peDrawWindow(PeInfoHdl record);
void peDrawSelect(PeInfoHdl record);
void peResizeLcl(PeInfoHdl record, int16_t width, int16_t height, bool store);
void peSelectToScrn(PeInfoRec const& r, RgnHandle out);
bool pePtInSelect(PeInfoRec const& r, Point local);
void peAdjustMask(PeInfoHdl record);
void peAdjustSwitches(PeInfoHdl record);
void peSetupBalloons(PeInfoHdl record);
void peLog(char const* what, OSErr err);
// The cursor the tool shows at local point (0 for the arrow).
int16_t peCursorFor(PeInfoRec const& r, Point local, bool option);
void peAntsStep(PeInfoHdl record);

OSStatus peEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);
// A click of a tool at a point of the canvas (local): the undo copy (for tools that change pixels)
// and the tool.
void peCanvasClick(PeInfoHdl record, Point local, uint16_t modifiers);

// Painting into image and mask at once.
void pePaintPoint(Point p, PeInfoHdl record, bool erase);
void pePaintLine(Point from, Point to, PeInfoHdl record, bool erase);
void pePaintRect(Rect r, PeInfoHdl record, bool erase);
void pePaintOval(Rect r, PeInfoHdl record, bool erase);
void peBucket(Point p, PeInfoHdl record, bool erase);
// The mask level painting gives now (opacity, 116 when translucent, 0 erasing).
uint8_t peMaskLevel(PeInfoRec const& r, bool erase);
void peZoom(PeInfoHdl record, Point p, bool out);
// Moves an anchor by a drag of (dh, dv) window pixels, within its limits.
void peMoveAnchor(PeInfoHdl record, int which, int16_t dh, int16_t dv);

}
