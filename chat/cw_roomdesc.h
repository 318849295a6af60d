#pragma once
// Room descriptions: the tag mark-up that names a room's background and size and lists its spots
// (hot areas with polygons, links, scripts and states) and, for a 3-D room, its ground plain and
// objects. This module owns the spot, state and embedded-object records, reads a description
// (".rmd" text, or ".rmz" compressed) into the chat window's room and writes a room back out.
//
// Lists: the room's spots and each spot's states run in document order; a state's embedded
// object keeps its parameters newest first. Every record here is a zero-filled pointer block
// owned by the list it is on and freed with the room (cwClearSpots).

#include "chat/cw_window.h"
#include "props/pm_propid.h"
#include "shell/xml_parser.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

class ImageObject;        // A decoded picture.
struct PlPreppedScriptRec; // A script prepared by a scripting plugin.
struct CwStateRec;
struct CwEmbedObjectRec;

constexpr int kCwMaxSpotPoints = 50;
// A state dresses the own user in at most this many props; further ids are dropped.
constexpr int kCwMaxStateProps = 64;

// Spot flags.
enum : uint32_t {
    kCwSpotNoMove = 0x1,
    kCwSpotLock = 0x2,
    kCwSpotToggle = 0x4,
    kCwSpotIncrement = 0x8,
    kCwSpotDecrement = 0x10,
    kCwSpotClosable = 0x20,
    kCwSpotGlobal = 0x40,
    kCwSpotSaveProp = 0x80,
};

// State flags: what entering the state does.
enum : uint32_t {
    kCwStateToggle = 0x1,
    kCwStateIncrement = 0x2,
    kCwStateDecrement = 0x4,
    kCwStateGlobal = 0x8,
    kCwStateLock = 0x10,
    kCwStateLiveData = 0x20,
    kCwStateSetValue = 0x10000000,
    kCwStateRoomLight = 0x20000000,
    kCwStateSetProps = 0x40000000,
};

struct CwSpotRec {
    CwSpotRec* next;
    uint16_t id;
    uint32_t flags;
    char title[256];
    uint16_t pointCount;               // 0 to 50
    Point points[kCwMaxSpotPoints];    // The polygon as written (its first 50 points).
    RgnHandle region;                  // Every point of the polygon; made for a spot with a poly.
    char linkURL[512];
    uint16_t destRoom;
    uint16_t target;
    char destRoomName[65];
    uint16_t editorState;
    int16_t currentState;
    int16_t highestState;
    char scriptTitle[33];              // Non-empty: a global script shared under this name.
    char scriptLang[33];
    char* scriptText;                  // A pointer block, or null.
    PlPreppedScriptRec* preparedScript;
    CwStateRec* states;
};

struct CwStateRec {
    CwStateRec* next;
    int16_t id;
    uint8_t sharedPicture;             // Another state of the room fetches the same picture.
    FSSpec pickedSound;                // Room editor only.
    uint8_t soundPicked;
    char soundURL[512];
    FSSpec pickedPicture;              // Room editor only.
    uint8_t picturePicked;
    char pictureURL[512];
    char pictureDesc[512];
    int16_t xOffset;
    int16_t yOffset;
    ImageObject* picture;              // Null until the picture arrives.
    uint32_t flags;
    uint16_t pause;                    // Ticks.
    uint16_t target;
    int16_t value;
    int16_t roomLight;
    PmPropID* props;                   // A pointer block of propCount identifiers, or null.
    uint16_t propCount;
    void* pluginInstance;              // The running browser-plugin instance, or null.
    CwEmbedObjectRec* embed;
};

struct CwParamAtomRec {
    CwParamAtomRec* next;
    char name[256];
    char value[256];
};

struct CwEmbedObjectRec {
    char mimeType[63];
    char src[512];
    uint32_t paramCount;
    CwParamAtomRec* params;
};

// The room record that creating a room or saving the room editor sends to the server (592 bytes
// on the wire, big-endian there; host order here). The writer takes the size from it.
struct PrCl_CreateRmRec {
    uint16_t roomID;
    uint16_t pad0;
    uint32_t flags;
    char name[65];
    char descName[512];
    uint8_t pad1;
    uint16_t width;
    uint16_t height;
    uint16_t third;
};
static_assert(sizeof(PrCl_CreateRmRec) == 592);

// The keyword tables handed to the mark-up parser.
extern XML_CmndTokens const CWCommandTokens[13];
extern char const CWParmTokens[36][33];

// Parses a whole description (a C string) into the record's room, adding to what it holds.
// noErr; fnfErr when the text holds no "<roomdesc" (nothing changed); the parser's error
// (kXmlUnterminated, kXmlTooDeep); memFullErr. Errors of embedded objects and parameters are
// logged and do not fail the description. Spot regions are made without any port, each the
// whole polygon, also where it reaches out of the window's room (roomWidth, roomHeight), up to
// the room's own width and height beyond it.
[[nodiscard]] OSErr CwInt_Parse(char const* text, CwInfoHdl record);

// Reads a description into the window's room, as room loading and the room editor's import do:
// empties the spot action queue, clears the spots, then CwInt_Parse. On success *outRoom (when
// given) is the room handle. An exception during parsing is logged to the active chat window
// ("Exception during room description parsing"); the spots are freed and paramErr returned.
[[nodiscard]] OSErr CwImportRoomDesc(WindowRef window, char const* text, CwRoomRec*** outRoom);

// Writes the window's room as mark-up into the open file refNum, from its start (the file is cut
// to length 0 first). create (or null) supplies the width and height. noErr, the file system's
// error of the first write that failed (what was written stays), or paramErr, before anything is
// written, when a name cannot be written so that it reads back (a double quote where quotes are
// needed, a script that holds its own close tag).
[[nodiscard]] OSErr CwSaveRoomDesc(WindowRef window, short refNum, PrCl_CreateRmRec const* create);

// The reporter handed to the parser: formats the message (at most 2,047 characters) and logs it
// as "*** " and the text in the active chat window.
void cwParseError(char const* format, ...) __attribute__((format(printf, 1, 2)));

// Frees a list of states with their prop ids and embedded objects (not their pictures, which
// states may share: FreeSpots deletes each once).
namespace chat {
void FreeStates(CwStateRec* states);
}

// Takes the spot list off the record's room and frees it with everything its records own.
void cwClearSpots(CwInfoHdl record);

// The text of a description file held in memory: a file beginning with "rmz " (whatever its
// name) is decompressed, any other is the text itself. *text becomes a new handle holding the
// text and a terminating zero. paramErr for a compressed file that is short, whose stream is
// damaged or whose declared length is absurd or differs from what it holds; memFullErr.
[[nodiscard]] OSErr CwRoomDescText(void const* data, size_t size, Handle* text);
// The same for a file on disk: its whole contents, then CwRoomDescText.
[[nodiscard]] OSErr CwReadRoomDescFile(FSSpec const* spec, Handle* text);

namespace chat {

constexpr uint32_t kRmzMagic = 0x726D7A20; // "rmz "
// The largest description text a ".rmz" may declare.
constexpr uint32_t kRmzMaxText = 64u << 20;

// Frees a spot list (states, props, embedded objects, regions, script texts, the spots).
void FreeSpots(CwSpotRec* spots);

// The writer's pieces, each handed to write in order; the first non-zero result ends the output
// and is returned. paramErr, before any piece, for a room that cannot be written faithfully.
[[nodiscard]] OSErr WriteRoomDesc(CwRoomRec const& room, PrCl_CreateRmRec const* create,
    std::function<OSErr(std::string_view)> const& write);

// The text of a script element from its whole content (everything between the start tag's ">"
// and the close tag). Leading white space goes up to and including its first return (all of it
// when it holds none); the trailing run of returns and tabs goes from its first return on (all
// of it when it holds none). The writer puts a script on lines of its own, ended by returns,
// while script texts hold line feeds, so every script text reads back exactly as written,
// leading blanks and blank lines included.
std::string_view ScriptBody(char const* content, size_t size);

// The room's index of its states, made on first use from the spot list: each spot id's first
// spot and that spot's states by id, and the states by picture name in document order. Whatever
// adds or removes spots or states, or changes a picture name, forgets it (cwClearSpots and
// CwInt_Parse do), so that the next lookup builds it again. Lookups cost constant time, so room
// loading stays linear in the number of states.
struct RoomIndexRec;
void ForgetRoomIndex(CwRoomRec* room);
// The first spot with this id, or null.
CwSpotRec* IndexedSpot(CwRoomRec* room, uint16_t spot);
// The state of that spot with this id (its first), or null.
CwStateRec* IndexedState(CwRoomRec* room, uint16_t spot, int16_t state);
// Every state whose picture name is name, in document order (empty for an empty name).
std::vector<CwStateRec*> const& StatesShowing(CwRoomRec* room, char const* name);

// A decimal number read like atoi (blanks, a sign, digits), saturating at the 32-bit limits.
int32_t ReadNumber(char const* text);

}
