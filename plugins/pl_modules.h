#pragma once
// The plugin manager: finds the plugin bundles once at start-up, keeps one record per accepted
// plugin (its position in the list is its index everywhere), gives each chat window a plugin
// table and ends the plugins at quit. Main thread only.

#include "platform/bundle/bundle.h"
#include "platform/mac_types.h"
#include "platform/window/window.h"
#include "plugins/pl_brm.h"

#include <cstdint>

namespace plugins {

// One accepted plugin. The entry points follow the lookup order; a null one is not exported or
// was disabled after it threw.
struct PlModuleRec {
    char name[33];
    char language[33];
    char peerType[129];
    int16_t resRefNum; // The bundle's resource map (0: none); closed by PlTerminate.
    platform::BundleRef bundle;
    BRM_TerminateProc terminate;
    BRM_BrelmEventProc brelmEvent;
    BRM_AvatarRenderProc avatarRender;
    BRM_AvatarBGProc avatarBG;
    BRM_DataPassProc dataPass;
    BRM_GetRefConProc getRefCon;
    BRM_KillRefConProc killRefCon;
    BRM_EnterProc enter;
    BRM_LeaveProc leave;
    BRM_ChangeRoomProc changeRoom;
    BRM_PeerReqProc peerReq;
    BRM_PeerAcptProc peerAcpt;
    BRM_PeerRecvProc peerRecv;
    BRM_DrawStatusProc drawStatus;
    BRM_EditScriptProc editScript;
    BRM_PrepScriptProc prepScript;
    BRM_ScriptDelProc scriptDel;
    BRM_ScriptEventProc scriptEvent;
    BRM_ScriptSignOnProc scriptSignOn;
    BRM_ScriptEnterProc scriptEnter;
    BRM_ScriptRenderProc scriptRender;
    BRM_ScriptLeaveProc scriptLeave;
    BRM_ScriptInChatProc scriptInChat;
    BRM_ScriptOutChatProc scriptOutChat;
    BRM_ScriptSpotHitProc scriptSpotHit;
    BRM_ScriptSpotHitExProc scriptSpotHitEx;
    BRM_ScriptStateChangeProc scriptStateChange;
    void* browserFuncs; // Browser-plugin host; never filled.
};
using PlModuleHdl = PlModuleRec**;

// The module list: a handle holding a uint32_t count, then one PlModuleHdl per plugin in load
// order. Null while no plugin folder was found; a count of 0 disables every plugin.
extern Handle gPlModuleList;

// A chat window's plugin table: its service object, then one entry per plugin.
struct PlRefconEntryRec {
    BrmRefCon refcon;
    Rect statRect; // Empty until the plugin asks for status space.
};
struct PlRefconsRec {
    brelm_api* api;
    PlRefconEntryRec entries[1]; // As many as there are plugins.
};

// The number of plugins now, and plugin i's record (null when the list is damaged).
uint32_t PlCount();
PlModuleHdl PlModule(uint32_t index);
// The folder searched: $XDG_DATA_HOME/brelm/plugins.
std::string PlFolder();

// Loads the plugins: 0, or the error that kept every plugin out (the folder could not be made or
// is not safe, or memory ran out). Installs the chat window's plugin calls. Once per run.
int32_t PlInit();
// Calls every plugin's BRM_Terminate; a plugin that throws is logged and the next one follows.
// Frees the service objects of released tables, which answered -50 until now.
void PlTerminate();
// Builds a window's table into *out (stored before any plugin is called); returns the last
// BRM_GetRefCon result, or 0. Nothing while no list exists.
int32_t PlGetRefcons(WindowRef window, Handle* out);
// Releases a table: every BRM_KillRefCon, then the service object goes dead (it answers -50) and
// the table is freed. Returns the last BRM_KillRefCon result, or 0.
int32_t PlKillRefcons(WindowRef window, Handle table);
// Stores a plugin's status rectangle in the window's table; an index past the count is ignored.
int32_t PlSetStatRect(WindowRef window, uint32_t index, Rect const* r);

// The event dispatch to every plugin.
int32_t PlNullEvent(WindowRef window);
int32_t PlDrawStatus(WindowRef window);
int32_t PlAvatarRender(uint32_t userID, Point position, WindowRef window, GrafPtr port, uint8_t* handled);
int32_t PlAvatarBG(WindowRef window, uint32_t userID, RgnHandle hitRgn, Point position, uint8_t* faceDrawn,
                   uint8_t* propsDrawn);
int32_t PlInChat(WindowRef window, uint32_t speaker, char const* text);
int32_t PlOutChat(WindowRef window, char* text);
int32_t PlEnter(uint32_t userID, WindowRef window);
int32_t PlLeave(uint32_t userID, WindowRef window);
int32_t PlChangeRoom(WindowRef window);

// For tests: forgets every plugin (the bundles stay loaded) so PlInit may run again.
void PlResetForTest();

}
