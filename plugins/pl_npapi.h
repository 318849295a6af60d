#pragma once
// The host of browser plug-ins for the objects a room's spot states embed. No browser plug-in is
// ever loaded (they are foreign code, and the loader fills no module's MIME list), so creating an
// instance always answers none and the chat window reports "Plugin failed"; every instance
// operation is safe with a null instance. The browser-side function table and the scriptable
// window and element objects are here too, built as the published interface lays them out, and
// answer as a browser would for the little they are asked. Main thread only.

#include "platform/event/event.h"
#include "platform/mac_types.h"
#include "platform/qd/qd_types.h"
#include "platform/region/region.h"
#include "platform/window/window.h"

#include <cstdint>

namespace plugins {

// ---- The published interface, declared here ---------------------------------------------------

using PlNpError = int16_t;
enum : PlNpError {
    kNpNoError = 0,
    kNpGenericError = 1,
    kNpInvalidInstance = 2,
};

// The instance handle a plug-in gets: its own data, then the browser's.
struct PlNpInstanceRec {
    void* pluginData;
    void* browserData;
};
using PlNpInstance = PlNpInstanceRec*;

using PlNpIdentifier = void*;

struct PlNpClassRec;
struct PlNpObjectRec {
    PlNpClassRec* objClass;
    uint32_t referenceCount;
};

struct PlNpStringRec {
    char const* utf8Characters;
    uint32_t utf8Length;
};

enum : int32_t {
    kNpVoid = 0,
    kNpNull = 1,
    kNpBool = 2,
    kNpInt32 = 3,
    kNpDouble = 4,
    kNpString = 5,
    kNpObject = 6,
};

struct PlNpVariantRec {
    int32_t type;
    union {
        bool boolValue;
        int32_t intValue;
        double doubleValue;
        PlNpStringRec stringValue;
        PlNpObjectRec* objectValue;
    } value;
};

// A scriptable object's class: every function may be null.
struct PlNpClassRec {
    uint32_t structVersion;
    PlNpObjectRec* (*allocate)(PlNpInstance npp, PlNpClassRec* aClass);
    void (*deallocate)(PlNpObjectRec* obj);
    void (*invalidate)(PlNpObjectRec* obj);
    bool (*hasMethod)(PlNpObjectRec* obj, PlNpIdentifier name);
    bool (*invoke)(PlNpObjectRec* obj, PlNpIdentifier name, PlNpVariantRec const* args, uint32_t count,
        PlNpVariantRec* result);
    bool (*invokeDefault)(PlNpObjectRec* obj, PlNpVariantRec const* args, uint32_t count, PlNpVariantRec* result);
    bool (*hasProperty)(PlNpObjectRec* obj, PlNpIdentifier name);
    bool (*getProperty)(PlNpObjectRec* obj, PlNpIdentifier name, PlNpVariantRec* result);
    bool (*setProperty)(PlNpObjectRec* obj, PlNpIdentifier name, PlNpVariantRec const* value);
    bool (*removeProperty)(PlNpObjectRec* obj, PlNpIdentifier name);
};

// A rectangle of the interface: unsigned 16-bit sides.
struct PlNpRectRec {
    uint16_t top, left, bottom, right;
};

// The browser's functions in the published order: 42 of them behind the size and version.
struct PlNpFuncsRec {
    uint16_t size;
    uint16_t version;
    PlNpError (*getURL)(PlNpInstance, char const* url, char const* target);
    PlNpError (*postURL)(PlNpInstance, char const* url, char const* target, uint32_t len, char const* buf, bool file);
    PlNpError (*requestRead)(void* stream, void* ranges);
    PlNpError (*newStream)(PlNpInstance, char const* type, char const* target, void** stream);
    int32_t (*write)(PlNpInstance, void* stream, int32_t len, void* buffer);
    PlNpError (*destroyStream)(PlNpInstance, void* stream, int16_t reason);
    void (*status)(PlNpInstance, char const* message);
    char const* (*userAgent)(PlNpInstance);
    void* (*memAlloc)(uint32_t size);
    void (*memFree)(void* ptr);
    uint32_t (*memFlush)(uint32_t size);
    void (*reloadPlugins)(bool reloadPages);
    void* (*getJavaEnv)();
    void* (*getJavaPeer)(PlNpInstance);
    PlNpError (*getURLNotify)(PlNpInstance, char const* url, char const* target, void* notifyData);
    PlNpError (*postURLNotify)(PlNpInstance, char const* url, char const* target, uint32_t len, char const* buf,
        bool file, void* notifyData);
    PlNpError (*getValue)(PlNpInstance, int32_t variable, void* value);
    PlNpError (*setValue)(PlNpInstance, int32_t variable, void* value);
    void (*invalidateRect)(PlNpInstance, PlNpRectRec* rect);
    void (*invalidateRegion)(PlNpInstance, RgnHandle region);
    void (*forceRedraw)(PlNpInstance);
    PlNpIdentifier (*getStringIdentifier)(char const* name);
    void (*getStringIdentifiers)(char const** names, int32_t count, PlNpIdentifier* identifiers);
    PlNpIdentifier (*getIntIdentifier)(int32_t value);
    bool (*identifierIsString)(PlNpIdentifier identifier);
    char* (*utf8FromIdentifier)(PlNpIdentifier identifier);
    int32_t (*intFromIdentifier)(PlNpIdentifier identifier);
    PlNpObjectRec* (*createObject)(PlNpInstance, PlNpClassRec* aClass);
    PlNpObjectRec* (*retainObject)(PlNpObjectRec* obj);
    void (*releaseObject)(PlNpObjectRec* obj);
    bool (*invoke)(PlNpInstance, PlNpObjectRec* obj, PlNpIdentifier name, PlNpVariantRec const* args, uint32_t count,
        PlNpVariantRec* result);
    bool (*invokeDefault)(PlNpInstance, PlNpObjectRec* obj, PlNpVariantRec const* args, uint32_t count,
        PlNpVariantRec* result);
    bool (*evaluate)(PlNpInstance, PlNpObjectRec* obj, PlNpStringRec* script, PlNpVariantRec* result);
    bool (*getProperty)(PlNpInstance, PlNpObjectRec* obj, PlNpIdentifier name, PlNpVariantRec* result);
    bool (*setProperty)(PlNpInstance, PlNpObjectRec* obj, PlNpIdentifier name, PlNpVariantRec const* value);
    bool (*removeProperty)(PlNpInstance, PlNpObjectRec* obj, PlNpIdentifier name);
    bool (*hasProperty)(PlNpInstance, PlNpObjectRec* obj, PlNpIdentifier name);
    bool (*hasMethod)(PlNpInstance, PlNpObjectRec* obj, PlNpIdentifier name);
    void (*releaseVariantValue)(PlNpVariantRec* variant);
    void (*setException)(PlNpObjectRec* obj, char const* message);
    bool (*pushPopupsEnabledState)(PlNpInstance, bool enabled);
    bool (*popPopupsEnabledState)(PlNpInstance);
};

constexpr uint16_t kPlNpVersion = 16;
constexpr int32_t kNpWindowObjectVariable = 15;
constexpr int32_t kNpAnsweredButFailsVariable = 17;

// The table, filled by PlNpInit; never handed to anything while no plug-in loads.
extern PlNpFuncsRec npnFuncs;
// Kept beside the table for the plug-ins' older calling convention; cleared and not used.
extern void* gVectorTable[64];

// Fills npnFuncs and clears gVectorTable (the plugin manager's start).
void PlNpInit();

// What a module's browser-plugin part would hold: its MIME types (zero-separated, ending with an
// empty one) and its instance creation. The loader never fills one.
struct PlNpModulePartRec {
    char const* mimeTypes;
    PlNpError (*newInstance)(char const* type, PlNpInstance instance, uint16_t mode, int16_t argc, char** names,
        char** values, void* saved);
};

// ---- Instances ----------------------------------------------------------------------------------

// An instance for an embedded object of the MIME type: null when no module offers the type,
// which is always the case (see above).
void* PlNpNew(char const* mimeType, char const* baseURL, char const* sourceURL, Rect const* frame,
    uint16_t count, char const* const* names, char const* const* values);
void PlNpEnd(void* instance);
Rect PlNp_GetBounds(void* instance);
PlNpObjectRec* PlNp_GetWindowObj(void* instance);
void PlNpRender(void* instance, GrafPtr roomImage, Rect const* r, RgnHandle clip);
bool PlNpMouseDownEvent(void* instance, Point where);
int32_t PlNpMouseUpEvent(void* instance, EventRecord const* event);
int32_t PlNpKeyDownEvent(void* instance, EventRecord const* event);
void PlNpUpdateEvent(void* instance, int16_t originH, int16_t originV);
void PlNpNullEvent(void* instance, int16_t part, Point mouse, Rect const* r, int16_t originH, int16_t originV);
WindowRef PlNpWin_Open(void* instance);
void PlNpWin_Close(WindowRef window);

// ---- Browser functions and objects --------------------------------------------------------------

PlNpError NPN_Version(int* pluginMajor, int* pluginMinor, int* browserMajor, int* browserMinor);
// The scriptable objects of an instance: properties set on them are kept and answered; the
// element object starts with "href" set to the object's source URL. Counted: the caller releases
// them (npnFuncs.releaseObject).
PlNpObjectRec* PlNpNewWindowObject(PlNpInstance instance);
PlNpObjectRec* PlNpNewElementObject(PlNpInstance instance, char const* sourceURL);

// Installs the instance calls into the chat window's table of plugin calls.
void PlNpInstallChatCalls(bool install);

}
