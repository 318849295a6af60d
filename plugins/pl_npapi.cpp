/*
 * Implements the browser side of NPAPI for the chat window while creating no plug-in instance.
 * PlNpInit fills npnFuncs with the npn functions below, and PlNpInstallChatCalls hands the chat
 * window a second table with the PlNp entry points. PlNpNew answers null, so the calls that take
 * an instance do nothing or give an empty answer. Identifiers, objects and variants do work: names
 * are interned in one list that lasts for the run, property objects store values under those
 * identifiers, and reference counts decide when an object and its values are freed. None of this
 * state is locked.
 */
#include "plugins/pl_npapi.h"

#include "chat/cw_plugins.h"
#include "chat/cw_render.h"
#include "chat/cw_window.h"
#include "net/ca_entry.h"
#include "platform/memory/memory.h"
#include "platform/resource/resource.h"
#include "plugins/pl_modules.h"

#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <new>
#include <string>

namespace plugins {

// All entries are null until PlNpInit has run, so the table must not be handed out or called
// through before that.
PlNpFuncsRec npnFuncs {};
void* gVectorTable[64] {};

namespace {

// One entry per distinct string ever asked for; an identifier is the address of its entry, so
// the same string always gives the same identifier for the rest of the run.
std::list<std::string>& gNPIdents()
{
    // A std::list keeps its nodes in place as it grows. A vector would move the strings and break
    // each identifier already given out. Entries are not removed, for the same reason.
    static std::list<std::string> idents;
    return idents;
}

// Compares addresses and does not dereference id, so null or a pointer that came from elsewhere
// gives null instead of a bad read.
std::string const* IdentString(PlNpIdentifier id)
{
    for (std::string const& s : gNPIdents())
        if (&s == id)
            return &s;
    return nullptr;
}

// The URL functions a plug-in could call: nothing is fetched or sent for it; the call is noted.
void Note(char const* name)
{
    std::fprintf(stderr, "%s\n", name);
}

PlNpError npnGetURL(PlNpInstance, char const*, char const*)
{
    Note("NPN_GetURL");
    return kNpNoError;
}

PlNpError npnPostURL(PlNpInstance, char const*, char const*, uint32_t, char const*, bool)
{
    Note("NPN_PostURL");
    return kNpNoError;
}

PlNpError npnRequestRead(void*, void*)
{
    Note("NPN_RequestRead");
    return kNpNoError;
}

// No stream is made. *stream is nulled so that a caller that goes by the result alone does not go
// on to use an unset pointer.
PlNpError npnNewStream(PlNpInstance, char const*, char const*, void** stream)
{
    Note("NPN_NewStream");
    if (stream)
        *stream = nullptr;
    return kNpNoError;
}

// Answers 0 bytes written, since there is no stream to take the data.
int32_t npnWrite(PlNpInstance, void*, int32_t, void*)
{
    Note("NPN_Write");
    return 0;
}

PlNpError npnDestroyStream(PlNpInstance, void*, int16_t)
{
    Note("NPN_DestroyStream");
    return kNpNoError;
}

void npnStatus(PlNpInstance, char const*)
{
    Note("NPN_Status");
}

// Hands out the shared string itself, not a copy, so the caller must not free it.
char const* npnUserAgent(PlNpInstance)
{
    return gUserAgent;
}

// Memory that crosses the table, such as variant strings and identifier text, comes from NewPtr
// here and must go back through npnMemFree. Mixing it with new, delete or malloc would corrupt a
// heap.
void* npnMemAlloc(uint32_t size)
{
    return NewPtr(Size(size));
}

void npnMemFree(void* ptr)
{
    if (ptr)
        DisposePtr(static_cast<Ptr>(ptr));
}

uint32_t npnMemFlush(uint32_t)
{
    return 0;
}

void npnReloadPlugins(bool) { }

void* npnGetJavaEnv()
{
    return nullptr;
}

void* npnGetJavaPeer(PlNpInstance)
{
    return nullptr;
}

// No instance record ever exists, so a URL that is not refused outright has no instance to be
// fetched for.
PlNpError npnGetURLNotify(PlNpInstance, char const* url, char const*, void*)
{
    // The prefix test ignores case and covers the 11 characters of "javascript:", so
    // "JavaScript:void(0)" gets the generic error, while "http:" URLs fall through to the invalid
    // instance answer.
    if (!url || strncasecmp(url, "javascript:", 11) == 0)
        return kNpGenericError;
    return kNpInvalidInstance;
}

PlNpError npnPostURLNotify(PlNpInstance, char const*, char const*, uint32_t, char const*, bool, void*)
{
    Note("NPN_PostURLNotify");
    return kNpNoError;
}

// The type behind value depends on variable: an object pointer for the window object, a bool for
// kNpAnsweredButFailsVariable. An unknown variable leaves value untouched.
PlNpError npnGetValue(PlNpInstance instance, int32_t variable, void* value)
{
    if (!value)
        return kNpGenericError;
    if (variable == kNpWindowObjectVariable) {
        // Each request makes a new window object with a count of 1, which the caller owns and must
        // release. Properties set on one are therefore not seen on the next.
        PlNpObjectRec* window = PlNpNewWindowObject(instance);
        *static_cast<PlNpObjectRec**>(value) = window;
        return window ? kNpNoError : kNpGenericError;
    }
    // This variable stores true and still returns an error, so a caller that checks the result
    // ignores the stored value.
    if (variable == kNpAnsweredButFailsVariable) {
        *static_cast<bool*>(value) = true;
        return kNpGenericError;
    }
    return kNpGenericError;
}

PlNpError npnSetValue(PlNpInstance, int32_t variable, void*)
{
    std::fprintf(stderr, "NPN_SetValue %d\n", int(variable));
    return kNpNoError;
}

// The instance is ignored: the rectangle is applied to whichever chat window is active, and
// dropped when there is none. Rect takes its fields in the order top, left, bottom, right.
void npnInvalidateRect(PlNpInstance, PlNpRectRec* rect)
{
    if (!rect)
        return;
    Rect r { int16_t(rect->top), int16_t(rect->left), int16_t(rect->bottom), int16_t(rect->right) };
    if (WindowRef window = CwActive())
        CwDirtyRect(window, &r);
}

// Dirties the region's bounding box, not its exact shape, so an L-shaped region also redraws its
// empty corner.
void npnInvalidateRegion(PlNpInstance, RgnHandle region)
{
    if (!region)
        return;
    Rect r {};
    GetRegionBounds(region, &r);
    if (WindowRef window = CwActive())
        CwDirtyRect(window, &r);
}

// The instance's frame would be dirtied; there is no instance.
void npnForceRedraw(PlNpInstance) { }

// Returns the existing entry for a known string, or appends one. The search is linear over all
// strings asked for so far. Null means a null name or no memory, and npnIdentifierIsString answers
// false for it.
PlNpIdentifier npnGetStringIdentifier(char const* name)
{
    if (!name)
        return nullptr;
    for (std::string& s : gNPIdents())
        if (s == name)
            return &s;
    try {
        gNPIdents().emplace_back(name);
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
    return &gNPIdents().back();
}

// A count of zero or less writes nothing. A null name gives a null slot without stopping the rest,
// and equal names give equal identifiers.
void npnGetStringIdentifiers(char const** names, int32_t count, PlNpIdentifier* identifiers)
{
    if (!names || !identifiers)
        return;
    for (int32_t i = 0; i < count; ++i)
        identifiers[i] = npnGetStringIdentifier(names[i]);
}

// Integer identifiers are not supported: each number maps to null, which npnIdentifierIsString
// rejects and propSet refuses as a key.
PlNpIdentifier npnGetIntIdentifier(int32_t)
{
    return nullptr;
}

bool npnIdentifierIsString(PlNpIdentifier identifier)
{
    return IdentString(identifier) != nullptr;
}

// The caller owns the returned copy and frees it with npnMemFree. It includes the ending zero, so
// "href" takes 5 bytes.
char* npnUTF8FromIdentifier(PlNpIdentifier identifier)
{
    std::string const* s = IdentString(identifier);
    if (!s)
        return nullptr;
    auto* out = static_cast<char*>(npnMemAlloc(uint32_t(s->size() + 1)));
    if (out)
        std::memcpy(out, s->c_str(), s->size() + 1);
    return out;
}

int32_t npnIntFromIdentifier(PlNpIdentifier)
{
    return 0;
}

// The new object starts with one reference, owned by the caller. A class without an allocate
// function gets a bare header from npnMemAlloc, which npnReleaseObject frees with npnMemFree when
// the class has no deallocate.
PlNpObjectRec* npnCreateObject(PlNpInstance instance, PlNpClassRec* aClass)
{
    if (!aClass)
        return nullptr;
    PlNpObjectRec* obj = aClass->allocate ? aClass->allocate(instance, aClass)
                                          : static_cast<PlNpObjectRec*>(npnMemAlloc(sizeof(PlNpObjectRec)));
    if (!obj)
        return nullptr;
    // Set after allocate returns, so a class's allocate function need not fill the header, and
    // whatever it put in these two fields is overwritten.
    obj->objClass = aClass;
    obj->referenceCount = 1;
    return obj;
}

PlNpObjectRec* npnRetainObject(PlNpObjectRec* obj)
{
    if (obj)
        ++obj->referenceCount;
    return obj;
}

void npnReleaseObject(PlNpObjectRec* obj)
{
    // A count already at 0 is left alone, since decrementing it would wrap an unsigned count to a
    // huge value. With a count of 2 the first release returns here and the second goes on to free
    // the object.
    if (!obj || obj->referenceCount == 0 || --obj->referenceCount > 0)
        return;
    if (obj->objClass && obj->objClass->deallocate)
        obj->objClass->deallocate(obj);
    else
        npnMemFree(obj);
}

// The checks run left to right and stop at the first null, so an object without a class or without
// this handler answers false and result is not written. The property and method calls below follow
// the same pattern.
bool npnInvoke(PlNpInstance, PlNpObjectRec* obj, PlNpIdentifier name, PlNpVariantRec const* args, uint32_t count,
    PlNpVariantRec* result)
{
    return obj && obj->objClass && obj->objClass->invoke && obj->objClass->invoke(obj, name, args, count, result);
}

bool npnInvokeDefault(PlNpInstance, PlNpObjectRec* obj, PlNpVariantRec const* args, uint32_t count,
    PlNpVariantRec* result)
{
    return obj && obj->objClass && obj->objClass->invokeDefault
        && obj->objClass->invokeDefault(obj, args, count, result);
}

bool npnEvaluate(PlNpInstance, PlNpObjectRec*, PlNpStringRec*, PlNpVariantRec*)
{
    return false;
}

bool npnGetProperty(PlNpInstance, PlNpObjectRec* obj, PlNpIdentifier name, PlNpVariantRec* result)
{
    return obj && obj->objClass && obj->objClass->getProperty && obj->objClass->getProperty(obj, name, result);
}

bool npnSetProperty(PlNpInstance, PlNpObjectRec* obj, PlNpIdentifier name, PlNpVariantRec const* value)
{
    return obj && obj->objClass && obj->objClass->setProperty && obj->objClass->setProperty(obj, name, value);
}

bool npnRemoveProperty(PlNpInstance, PlNpObjectRec* obj, PlNpIdentifier name)
{
    return obj && obj->objClass && obj->objClass->removeProperty && obj->objClass->removeProperty(obj, name);
}

bool npnHasProperty(PlNpInstance, PlNpObjectRec* obj, PlNpIdentifier name)
{
    return obj && obj->objClass && obj->objClass->hasProperty && obj->objClass->hasProperty(obj, name);
}

bool npnHasMethod(PlNpInstance, PlNpObjectRec* obj, PlNpIdentifier name)
{
    return obj && obj->objClass && obj->objClass->hasMethod && obj->objClass->hasMethod(obj, name);
}

// Frees what the variant owns: a string goes to npnMemFree, an object loses one reference, other
// types own nothing. The variant is then cleared, so releasing it twice frees nothing twice. It
// must not be used on a variant whose string is borrowed.
void npnReleaseVariantValue(PlNpVariantRec* variant)
{
    if (!variant)
        return;
    if (variant->type == kNpString)
        npnMemFree(const_cast<char*>(variant->value.stringValue.utf8Characters));
    else if (variant->type == kNpObject)
        npnReleaseObject(variant->value.objectValue);
    *variant = PlNpVariantRec {};
}

void npnSetException(PlNpObjectRec*, char const*) { }

bool npnPushPopupsEnabledState(PlNpInstance, bool)
{
    return false;
}

bool npnPopPopupsEnabledState(PlNpInstance)
{
    return false;
}

// ---- The window and element objects ----------------------------------------------------------

// A copy of a variant whose string and object it owns (released with npnReleaseVariantValue).
bool CopyVariant(PlNpVariantRec const& from, PlNpVariantRec* to)
{
    *to = from;
    // The assignment above copied the pointers only. A string now gets its own buffer and an
    // object gets one more reference, so both variants can be released independently.
    if (from.type == kNpString) {
        uint32_t const n = from.value.stringValue.utf8Length;
        // One extra byte holds the ending zero: for "abc", n is 3, 4 bytes are allocated and
        // chars[3] is set to 0.
        auto* chars = static_cast<char*>(npnMemAlloc(n + 1));
        // Clearing the target drops the borrowed pointer, so releasing it after a failure cannot
        // free the source's string.
        if (!chars) {
            *to = PlNpVariantRec {};
            return false;
        }
        // An empty string may come with a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (n)
            std::memcpy(chars, from.value.stringValue.utf8Characters, n);
        chars[n] = 0;
        to->value.stringValue = PlNpStringRec { chars, n };
    } else if (from.type == kNpObject) {
        npnRetainObject(from.value.objectValue);
    }
    return true;
}

// Both objects keep what is set on them and answer it; they do nothing else.
struct PropertyObjectRec {
    // Must stay the first member: AsProperties casts a pointer to the header back to the whole
    // record.
    PlNpObjectRec header;
    // Keys are compared as addresses, not as text. That works because equal names share one
    // identifier. The map owns the strings and object references in its values.
    std::map<PlNpIdentifier, PlNpVariantRec>* properties;
};

// Valid only for objects made by propAllocate. An object of another class has no properties member
// behind its header.
PropertyObjectRec* AsProperties(PlNpObjectRec* obj)
{
    return reinterpret_cast<PropertyObjectRec*>(obj);
}

// Uses new, so the record must be freed by propDeallocate and not by npnMemFree. The nothrow form
// turns lack of memory into a null result instead of an exception through the C-style table.
PlNpObjectRec* propAllocate(PlNpInstance, PlNpClassRec*)
{
    auto* obj = new (std::nothrow) PropertyObjectRec {};
    if (!obj)
        return nullptr;
    obj->properties = new (std::nothrow) std::map<PlNpIdentifier, PlNpVariantRec>;
    if (!obj->properties) {
        delete obj;
        return nullptr;
    }
    return &obj->header;
}

void propDeallocate(PlNpObjectRec* obj)
{
    PropertyObjectRec* p = AsProperties(obj);
    // Deleting the map does not free what its variants own, so each value is released first.
    for (auto& [name, value] : *p->properties)
        npnReleaseVariantValue(&value);
    delete p->properties;
    delete p;
}

bool propHas(PlNpObjectRec* obj, PlNpIdentifier name)
{
    return AsProperties(obj)->properties->count(name) != 0;
}

// The caller gets its own copy and must release it with npnReleaseVariantValue. A missing name
// answers false and leaves result as it was.
bool propGet(PlNpObjectRec* obj, PlNpIdentifier name, PlNpVariantRec* result)
{
    auto const& properties = *AsProperties(obj)->properties;
    auto it = properties.find(name);
    return result && it != properties.end() && CopyVariant(it->second, result);
}

// Stores a copy, so the caller keeps ownership of value. Keys must be interned string identifiers,
// and a failure leaves the object's earlier value in place.
bool propSet(PlNpObjectRec* obj, PlNpIdentifier name, PlNpVariantRec const* value)
{
    if (!value || !npnIdentifierIsString(name))
        return false;
    PlNpVariantRec copy {};
    // Copying comes before the old value is released: a failed copy then loses nothing, and value
    // may even point at the entry being replaced.
    if (!CopyVariant(*value, &copy))
        return false;
    auto& properties = *AsProperties(obj)->properties;
    if (auto it = properties.find(name); it != properties.end()) {
        npnReleaseVariantValue(&it->second);
        it->second = copy;
        return true;
    }
    try {
        properties.emplace(name, copy);
    } catch (std::bad_alloc const&) {
        // The map did not take the copy, so it is still owned here and would leak without this
        // release.
        npnReleaseVariantValue(&copy);
        return false;
    }
    return true;
}

bool propRemove(PlNpObjectRec* obj, PlNpIdentifier name)
{
    auto& properties = *AsProperties(obj)->properties;
    auto it = properties.find(name);
    if (it == properties.end())
        return false;
    // Release comes first because erase only drops the map node and not the string or object the
    // value owns.
    npnReleaseVariantValue(&it->second);
    properties.erase(it);
    return true;
}

// The four null slots include the method handlers, so npnInvoke, npnInvokeDefault and npnHasMethod
// answer false for both classes. The two behave alike and differ only in the class address stored
// in their objects.
PlNpClassRec gWindowClass { 1, propAllocate, propDeallocate, nullptr, nullptr, nullptr, nullptr, propHas, propGet,
    propSet, propRemove };
PlNpClassRec gElementClass { 1, propAllocate, propDeallocate, nullptr, nullptr, nullptr, nullptr, propHas, propGet,
    propSet, propRemove };

// ---- The chat window's calls --------------------------------------------------------------------

CwNpCallsRec const kChatNpCalls {
    PlNpNew,
    PlNpEnd,
    PlNpRender,
    PlNpMouseDownEvent,
    PlNpMouseUpEvent,
    PlNpKeyDownEvent,
    PlNpUpdateEvent,
    PlNpNullEvent,
};

}

void PlNpInit()
{
    // The initialiser is positional, so its order must match the fields of PlNpFuncsRec. Swapping
    // two functions of the same signature would compile and send calls to the wrong one. The first
    // field carries the table's size in bytes.
    npnFuncs = PlNpFuncsRec {
        uint16_t(sizeof(PlNpFuncsRec)),
        kPlNpVersion,
        npnGetURL,
        npnPostURL,
        npnRequestRead,
        npnNewStream,
        npnWrite,
        npnDestroyStream,
        npnStatus,
        npnUserAgent,
        npnMemAlloc,
        npnMemFree,
        npnMemFlush,
        npnReloadPlugins,
        npnGetJavaEnv,
        npnGetJavaPeer,
        npnGetURLNotify,
        npnPostURLNotify,
        npnGetValue,
        npnSetValue,
        npnInvalidateRect,
        npnInvalidateRegion,
        npnForceRedraw,
        npnGetStringIdentifier,
        npnGetStringIdentifiers,
        npnGetIntIdentifier,
        npnIdentifierIsString,
        npnUTF8FromIdentifier,
        npnIntFromIdentifier,
        npnCreateObject,
        npnRetainObject,
        npnReleaseObject,
        npnInvoke,
        npnInvokeDefault,
        npnEvaluate,
        npnGetProperty,
        npnSetProperty,
        npnRemoveProperty,
        npnHasProperty,
        npnHasMethod,
        npnReleaseVariantValue,
        npnSetException,
        npnPushPopupsEnabledState,
        npnPopPopupsEnabledState,
    };
    std::memset(gVectorTable, 0, sizeof gVectorTable);
}

// A null output pointer is skipped, so a caller can ask for just the numbers it needs.
PlNpError NPN_Version(int* pluginMajor, int* pluginMinor, int* browserMajor, int* browserMinor)
{
    if (pluginMajor)
        *pluginMajor = 0;
    if (pluginMinor)
        *pluginMinor = 16;
    if (browserMajor)
        *browserMajor = 0;
    if (browserMinor)
        *browserMinor = 11;
    return kNpNoError;
}

PlNpObjectRec* PlNpNewWindowObject(PlNpInstance instance)
{
    return npnCreateObject(instance, &gWindowClass);
}

// Makes an element whose "href" property holds sourceURL. A null URL gives an empty "href" instead
// of a failure. The caller owns the single reference.
PlNpObjectRec* PlNpNewElementObject(PlNpInstance instance, char const* sourceURL)
{
    PlNpObjectRec* element = npnCreateObject(instance, &gElementClass);
    if (!element)
        return nullptr;
    PlNpVariantRec href {};
    href.type = kNpString;
    // Borrows the caller's characters, which is enough because propSet copies them. For that
    // reason href itself must not be passed to npnReleaseVariantValue.
    href.value.stringValue = PlNpStringRec { sourceURL ? sourceURL : "", uint32_t(sourceURL ? std::strlen(sourceURL) : 0) };
    // Also fails when the identifier could not be made, since propSet refuses a null name.
    // Releasing the sole reference then frees the half-built element through propDeallocate.
    if (!propSet(element, npnGetStringIdentifier("href"), &href)) {
        npnReleaseObject(element);
        return nullptr;
    }
    return element;
}

void* PlNpNew(char const* mimeType, char const*, char const*, Rect const*, uint16_t, char const* const*,
    char const* const*)
{
    if (!mimeType)
        return nullptr;
    // Remembered so that the caller finds the same current resource file after the search.
    int16_t const resFile = CurResFile();
    PlModuleHdl found = nullptr;
    for (uint32_t i = 0; i < PlCount() && !found; ++i) {
        PlModuleHdl module = PlModule(i);
        // A damaged list can give a null module, and a module without browserFuncs gives a null
        // part. Either way the type loop below does not start.
        auto const* part = module ? static_cast<PlNpModulePartRec const*>((*module)->browserFuncs) : nullptr;
        // The MIME list is a run of zero-terminated strings ended by an empty one. With "a/b" then
        // "c/d", the step is 3 + 1 = 4 bytes to the second type and 4 more to the empty string
        // that stops the loop. The match is exact, including case.
        for (char const* type = part ? part->mimeTypes : nullptr; type && *type; type += std::strlen(type) + 1) {
            if (std::strcmp(type, mimeType) == 0) {
                found = module;
                break;
            }
        }
    }
    // Without a module for the type there is no instance. A module that offered one would get its
    // instance made here; the loader fills no MIME list, so none does, and no foreign plug-in code
    // ever runs in the program.
    UseResFile(resFile);
    return nullptr;
}

// PlNpNew gives out no instance, so there is nothing to free here. The event and drawing calls
// below ignore their arguments for the same reason.
void PlNpEnd(void*) { }

Rect PlNp_GetBounds(void*)
{
    return Rect {};
}

PlNpObjectRec* PlNp_GetWindowObj(void*)
{
    return nullptr;
}

void PlNpRender(void*, GrafPtr, Rect const*, RgnHandle) { }

bool PlNpMouseDownEvent(void*, Point)
{
    return false;
}

int32_t PlNpMouseUpEvent(void*, EventRecord const*)
{
    return 0;
}

int32_t PlNpKeyDownEvent(void*, EventRecord const*)
{
    return 0;
}

void PlNpUpdateEvent(void*, int16_t, int16_t) { }

void PlNpNullEvent(void*, int16_t, Point, Rect const*, int16_t, int16_t) { }

WindowRef PlNpWin_Open(void*)
{
    return nullptr;
}

void PlNpWin_Close(WindowRef) { }

// Passing false takes the calls away again by installing null. The table has static storage, so
// its address stays valid for the whole run.
void PlNpInstallChatCalls(bool install)
{
    CwSetNpCalls(install ? &kChatNpCalls : nullptr);
}

}
