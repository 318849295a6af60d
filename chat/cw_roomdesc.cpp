// Reading room descriptions: the keyword tables, the processing of parsed elements into spot,
// state, embedded-object and 3-D object records, the import entry of room loading, the clearing
// of spots and the ".rmz" form.
//
// The parser hands children and attributes over last-first. Each attribute is applied in that
// order, so a repeated attribute's first occurrence is applied last and wins; spots and states
// are put at the front of their lists, so they end up in document order.

#include "chat/cw_roomdesc.h"
#include "chat/cw_scripts.h"

#include "chat/cw_spots.h"

#include "chat/cw_object.h"
#include "chat/cw_room3d.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "props/image_object.h"

#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

XML_CmndTokens const CWCommandTokens[13] = {
    { "roomdesc", 1 },
    { "spot", 1 },
    { "script", 0 },
    { "img", 0 },
    { "state", 1 },
    { "roomlight", 0 },
    { "sound", 0 },
    { "setprop", 0 },
    { "embed", 1 },
    { "param", 0 },
    { "groundplane", 0 },
    { "object", 1 },
    { "atmosphere", 0 },
};

char const CWParmTokens[36][33] = {
    "background", "rect", "poly", "pasg", "lang", "title", "nomove", "lock", "xoffst",
    "yoffst", "id", "trgt", "src", "desc", "toggle", "increment", "decrement", "closable",
    "global", "val", "pause", "saveprop", "width", "height", "livedata", "name", "type",
    "texture", "center", "size", "thsize", "tvsize", "cube", "model", "elev", "scale",
};

namespace {

enum Element : uint32_t {
    kElRoomDesc,
    kElSpot,
    kElScript,
    kElImg,
    kElState,
    kElRoomLight,
    kElSound,
    kElSetProp,
    kElEmbed,
    kElParam,
    kElGroundPlane,
    kElObject,
    kElAtmosphere,
};

enum Attribute : int32_t {
    kAtBackground,
    kAtRect,
    kAtPoly,
    kAtPasg,
    kAtLang,
    kAtTitle,
    kAtNoMove,
    kAtLock,
    kAtXOffst,
    kAtYOffst,
    kAtId,
    kAtTrgt,
    kAtSrc,
    kAtDesc,
    kAtToggle,
    kAtIncrement,
    kAtDecrement,
    kAtClosable,
    kAtGlobal,
    kAtVal,
    kAtPause,
    kAtSaveProp,
    kAtWidth,
    kAtHeight,
    kAtLiveData,
    kAtName,
    kAtType,
    kAtTexture,
    kAtCenter,
    kAtSize,
    kAtThSize,
    kAtTvSize,
    kAtCube,
    kAtModel,
    kAtElev,
    kAtScale,
};

// Copies at most maxChars characters of src into dst and terminates it.
void cwCopyCut(char* dst, size_t maxChars, XML_ParmRec const* p)
{
    size_t n = std::min<size_t>(p->length, maxChars);
    std::memcpy(dst, p->value, n);
    dst[n] = 0;
}

void cwCopyCut(char* dst, size_t maxChars, char const* src)
{
    size_t n = strnlen(src, maxChars);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

uint16_t cwU16(XML_ParmRec const* p)
{
    return uint16_t(uint32_t(chat::ReadNumber(p->value)));
}

int16_t cwI16(XML_ParmRec const* p)
{
    return int16_t(chat::ReadNumber(p->value));
}

// "x,y,z" into up to three floats; the components that are not there keep their values.
void cwReadFloats(char const* p, float* out, int count)
{
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        float v = std::strtof(p, &end);
        if (end == p)
            return;
        out[i] = v;
        if (i + 1 < count) {
            if (*end != ',')
                return;
            p = end + 1;
        }
    }
}

bool cwIsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A prop identifier: five words of up to eight hexadecimal digits each, scrambled after a "#".
// Words the value has no digits for are 0.
PmPropID cwReadPropID(char const* p)
{
    bool const scrambled = *p == '#';
    if (scrambled)
        ++p;
    uint32_t words[5] = {};
    for (uint32_t& word : words) {
        int digits = 0;
        uint32_t w = 0;
        for (; digits < 8 && cwIsHex(*p); ++digits, ++p)
            w = (w << 4) | uint32_t(*p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10);
        if (digits == 0)
            break;
        if (scrambled)
            (void)DVF_Decrypt(&w, 4); // Ignored: four bytes always make one word.
        word = w;
    }
    PmPropID id;
    std::memcpy(&id, words, sizeof id);
    return id;
}

std::string cwUpper(char const* s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

// Owns a record under construction until it goes on its list.
template<typename T, void (*Free)(T*)>
class Building {
public:
    explicit Building(T* p)
        : m_p(p)
    {
    }
    ~Building()
    {
        if (m_p)
            Free(m_p);
    }
    Building(Building const&) = delete;
    Building& operator=(Building const&) = delete;
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T* release() { return std::exchange(m_p, nullptr); }

private:
    T* m_p;
};

void cwFreeParams(CwParamAtomRec* p)
{
    while (p) {
        CwParamAtomRec* next = p->next;
        DisposePtr(reinterpret_cast<Ptr>(p));
        p = next;
    }
}

void cwFreeEmbed(CwEmbedObjectRec* e)
{
    cwFreeParams(e->params);
    DisposePtr(reinterpret_cast<Ptr>(e));
}

void cwFreeStates(CwStateRec* s)
{
    while (s) {
        CwStateRec* next = s->next;
        if (s->props)
            DisposePtr(reinterpret_cast<Ptr>(s->props));
        if (s->embed)
            cwFreeEmbed(s->embed);
        // FIXME: the running browser-plugin instance is stopped here once the plugin host
        // attaches one. Pictures go in FreeSpots (states may share one).
        DisposePtr(reinterpret_cast<Ptr>(s));
        s = next;
    }
}

void cwFreeObject(CwObjRec* o)
{
    DisposePtr(reinterpret_cast<Ptr>(o));
}

template<typename T>
T* cwNewRec()
{
    return reinterpret_cast<T*>(NewPtrClear(Size(sizeof(T))));
}

// Turns the parsed elements of one description into the records of one room.
class RoomReader {
public:
    RoomReader(CwInfoHdl record)
        : m_record(record)
        , m_room((*record)->room)
    {
    }

    // An element at room level (or the outer level) with its children. Only running out of
    // memory fails the description; other element errors are logged where they happen.
    OSErr RoomElement(XML_CmndRec const* el)
    {
        switch (el->index) {
        case kElRoomDesc:
            for (XML_ParmRec const* p = el->parms; p; p = p->next) {
                switch (p->index) {
                case kAtBackground: cwCopyCut((*m_room)->backgroundName, 511, p); break;
                case kAtWidth: (*m_room)->width = cwI16(p); break;
                case kAtHeight: (*m_room)->height = cwI16(p); break;
                }
            }
            return RoomChildren(el);
        case kElSpot:
            return Spot(el);
        case kElGroundPlane:
            for (XML_ParmRec const* p = el->parms; p; p = p->next) {
                if (p->index == kAtElev)
                    cwCopyCut((*m_room)->groundPlainURL, 511, p);
                else if (p->index == kAtTexture)
                    cwCopyCut((*m_room)->groundTexture, 255, p);
            }
            return noErr;
        case kElObject:
            if (OSErr err = Object(el); err != noErr)
                return err;
            return RoomChildren(el);
        case kElAtmosphere:
            // Only running out of memory fails the description.
            return chat::MakeSky3D(m_room) == memFullErr ? OSErr(memFullErr) : OSErr(noErr);
        default:
            return noErr; // Elements out of their place have no effect.
        }
    }

private:
    OSErr RoomChildren(XML_CmndRec const* el)
    {
        for (XML_CmndRec const* c = el->children; c; c = c->next)
            if (OSErr err = RoomElement(c); err == memFullErr)
                return err;
        return noErr;
    }

    void Log(char const* text) const { CwLogError((*m_record)->window, text, 0); }

    OSErr Spot(XML_CmndRec const* el)
    {
        Building<CwSpotRec, chat::FreeSpots> spot(cwNewRec<CwSpotRec>());
        if (!spot.get())
            return memFullErr;
        for (XML_ParmRec const* p = el->parms; p; p = p->next) {
            switch (p->index) {
            case kAtId: spot->id = cwU16(p); break;
            case kAtPoly:
                if (OSErr err = Poly(spot.get(), p->value); err != noErr)
                    return err;
                break;
            case kAtPasg: Pasg(spot.get(), p); break;
            case kAtTitle: cwCopyCut(spot->title, 255, p); break;
            case kAtTrgt: spot->target = cwU16(p); break;
            case kAtNoMove: spot->flags |= kCwSpotNoMove; break;
            case kAtLock: spot->flags |= kCwSpotNoMove | kCwSpotLock; break;
            case kAtToggle: spot->flags |= kCwSpotToggle; break;
            case kAtIncrement: spot->flags |= kCwSpotIncrement; break;
            case kAtDecrement: spot->flags |= kCwSpotDecrement; break;
            case kAtClosable: spot->flags |= kCwSpotClosable; break;
            case kAtGlobal: spot->flags |= kCwSpotGlobal; break;
            case kAtSaveProp: spot->flags |= kCwSpotSaveProp; break;
            }
        }
        for (XML_CmndRec const* c = el->children; c; c = c->next) {
            OSErr err = noErr;
            if (c->index == kElScript)
                err = Script(spot.get(), c);
            else if (c->index == kElState)
                err = State(spot.get(), c);
            if (err == memFullErr)
                return err;
        }
        spot->next = (*m_room)->spots;
        (*m_room)->spots = spot.release();
        return noErr;
    }

    // The polygon: "h,v" points separated by ":". Every point goes into the region; the first
    // kCwMaxSpotPoints are kept. The region is the whole polygon, also where it reaches out of the
    // room, so that the spot's bounds (and the picture and title centred on them) are its own;
    // drawing clips it to the room. Only a polygon reaching further out than the room's own width
    // or height is cut there: a hostile zig-zag over the whole 16-bit plane would otherwise make
    // millions of rectangles per spot.
    OSErr Poly(CwSpotRec* spot, char const* value) const
    {
        if (!spot->region) {
            spot->region = NewRgn();
            if (!spot->region)
                return memFullErr;
        }
        spot->pointCount = 0;
        std::vector<Point> outline;
        char const* p = value;
        char const* comma = std::strchr(p, ',');
        while (comma) {
            Point pt { int16_t(chat::ReadNumber(comma + 1)), int16_t(chat::ReadNumber(p)) };
            outline.push_back(pt);
            if (spot->pointCount < kCwMaxSpotPoints)
                spot->points[spot->pointCount++] = pt;
            char const* colon = std::strchr(comma + 1, ':');
            if (!colon)
                break;
            p = colon + 1;
            comma = std::strchr(p, ',');
        }
        // The outline is closed back to its first point; the polygon scan gives the region that
        // recording the move and lines in a port gives.
        int32_t const width = (*m_record)->roomWidth > 0 ? (*m_record)->roomWidth : kCwRoomWidth;
        int32_t const height = (*m_record)->roomHeight > 0 ? (*m_record)->roomHeight : kCwRoomHeight;
        auto side = [](int32_t v) { return int16_t(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); };
        Rect const reach = { side(-height), side(-width), side(2 * height), side(2 * width) };
        platform::PolygonToRgn(outline.data(), int(outline.size()), spot->region, &reach);
        return noErr;
    }

    static void Pasg(CwSpotRec* spot, XML_ParmRec const* p)
    {
        bool digits = std::all_of(p->value, p->value + p->length, [](char c) { return c >= '0' && c <= '9'; });
        if (digits) {
            spot->destRoom = cwU16(p);
            spot->linkURL[0] = 0;
        } else {
            cwCopyCut(spot->linkURL, 511, p);
            spot->destRoom = 0;
        }
    }

    // The first script written wins: scripts are met last-first and each replaces the one before.
    static OSErr Script(CwSpotRec* spot, XML_CmndRec const* el)
    {
        std::string_view const body = chat::ScriptBody(el->text - el->lead, el->lead + el->length);
        size_t const n = body.size();
        char* text = NewPtr(Size(n + 1));
        if (!text)
            return memFullErr;
        std::memcpy(text, body.data(), n);
        text[n] = 0;
        std::replace(text, text + n, '\r', '\n');
        if (spot->scriptText)
            DisposePtr(spot->scriptText);
        spot->scriptText = text;
        spot->scriptLang[0] = 0;
        spot->scriptTitle[0] = 0;
        for (XML_ParmRec const* p = el->parms; p; p = p->next) {
            if (p->index == kAtLang)
                cwCopyCut(spot->scriptLang, 32, p);
            else if (p->index == kAtTitle)
                cwCopyCut(spot->scriptTitle, 32, p);
        }
        return noErr;
    }

    OSErr State(CwSpotRec* spot, XML_CmndRec const* el)
    {
        Building<CwStateRec, cwFreeStates> state(cwNewRec<CwStateRec>());
        if (!state.get())
            return memFullErr;
        for (XML_ParmRec const* p = el->parms; p; p = p->next) {
            switch (p->index) {
            case kAtId: state->id = cwI16(p); break;
            case kAtTrgt: state->target = cwU16(p); break;
            case kAtPause: state->pause = cwU16(p); break;
            case kAtVal:
                state->flags |= kCwStateSetValue;
                state->value = cwI16(p);
                break;
            case kAtToggle: state->flags |= kCwStateToggle; break;
            case kAtIncrement: state->flags |= kCwStateIncrement; break;
            case kAtDecrement: state->flags |= kCwStateDecrement; break;
            case kAtGlobal: state->flags |= kCwStateGlobal; break;
            case kAtLock: state->flags |= kCwStateLock; break;
            case kAtLiveData: state->flags |= kCwStateLiveData; break;
            }
        }
        // The id that stands (a repeated id's first occurrence) raises the spot's highest state.
        spot->highestState = std::max(spot->highestState, state->id);
        for (XML_CmndRec const* c = el->children; c; c = c->next) {
            OSErr err = noErr;
            switch (c->index) {
            case kElImg:
                for (XML_ParmRec const* p = c->parms; p; p = p->next) {
                    switch (p->index) {
                    case kAtSrc: cwCopyCut(state->pictureURL, 511, p); break;
                    case kAtDesc: cwCopyCut(state->pictureDesc, 511, p); break;
                    case kAtXOffst: state->xOffset = cwI16(p); break;
                    case kAtYOffst: state->yOffset = cwI16(p); break;
                    }
                }
                break;
            case kElSound:
                for (XML_ParmRec const* p = c->parms; p; p = p->next)
                    if (p->index == kAtSrc)
                        cwCopyCut(state->soundURL, 511, p);
                break;
            case kElRoomLight:
                state->flags |= kCwStateRoomLight;
                for (XML_ParmRec const* p = c->parms; p; p = p->next)
                    if (p->index == kAtVal)
                        state->roomLight = cwI16(p);
                break;
            case kElSetProp: err = SetProp(state.get(), c); break;
            case kElEmbed: err = Embed(spot, state.get(), c); break;
            }
            if (err == memFullErr)
                return err;
        }
        state->next = spot->states;
        spot->states = state.release();
        return noErr;
    }

    // The props to wear, in document order, at most kCwMaxStateProps of them.
    static OSErr SetProp(CwStateRec* state, XML_CmndRec const* el)
    {
        state->flags |= kCwStateSetProps;
        std::vector<char const*> ids; // Last-first, as parsed.
        for (XML_ParmRec const* p = el->parms; p; p = p->next)
            if (p->index == kAtId)
                ids.push_back(p->value);
        std::reverse(ids.begin(), ids.end());
        if (ids.size() > size_t(kCwMaxStateProps))
            ids.resize(kCwMaxStateProps);
        PmPropID* props = nullptr;
        if (!ids.empty()) {
            props = reinterpret_cast<PmPropID*>(NewPtr(Size(ids.size() * sizeof(PmPropID))));
            if (!props)
                return memFullErr;
            for (size_t i = 0; i < ids.size(); ++i)
                props[i] = cwReadPropID(ids[i]);
        }
        if (state->props)
            DisposePtr(reinterpret_cast<Ptr>(state->props));
        state->props = props;
        state->propCount = uint16_t(ids.size());
        return noErr;
    }

    OSErr Embed(CwSpotRec const* spot, CwStateRec* state, XML_CmndRec const* el)
    {
        if (state->embed) {
            Log("Can only have one embedded object per state");
            return paramErr;
        }
        Building<CwEmbedObjectRec, cwFreeEmbed> embed(cwNewRec<CwEmbedObjectRec>());
        if (!embed.get())
            return memFullErr;
        for (XML_ParmRec const* p = el->parms; p; p = p->next) {
            if (p->index == kAtSrc)
                cwCopyCut(embed->src, 511, p);
            else if (p->index == kAtType)
                cwCopyCut(embed->mimeType, 62, p);
        }
        if (!embed->src[0]) {
            Log("No URL provided for embedded object");
            return paramErr;
        }
        if (!embed->mimeType[0]) {
            Log("Mime type required in embedded object");
            return paramErr;
        }
        int left = 9999, top = 9999, right = 0, bottom = 0;
        for (int i = 0; i < spot->pointCount; ++i) {
            left = std::min<int>(left, spot->points[i].h);
            right = std::max<int>(right, spot->points[i].h);
            top = std::min<int>(top, spot->points[i].v);
            bottom = std::max<int>(bottom, spot->points[i].v);
        }
        char number[16];
        // Names compare as the platform's stricmp does: equal lengths, equal after toupper.
        std::unordered_map<std::string, CwParamAtomRec*> byName;
        auto add = [&](char const* name, char const* value) -> OSErr {
            auto* atom = cwNewRec<CwParamAtomRec>();
            if (!atom)
                return memFullErr;
            cwCopyCut(atom->name, 255, name);
            cwCopyCut(atom->value, 255, value);
            atom->next = embed->params;
            embed->params = atom;
            ++embed->paramCount;
            byName[cwUpper(atom->name)] = atom;
            return noErr;
        };
        if (OSErr err = add("src", embed->src); err != noErr)
            return err;
        std::snprintf(number, sizeof number, "%d", right - left);
        if (OSErr err = add("width", number); err != noErr)
            return err;
        std::snprintf(number, sizeof number, "%d", bottom - top);
        if (OSErr err = add("height", number); err != noErr)
            return err;

        for (XML_CmndRec const* c = el->children; c; c = c->next) {
            if (c->index != kElParam)
                continue;
            XML_ParmRec const* name = nullptr;
            XML_ParmRec const* value = nullptr;
            for (XML_ParmRec const* p = c->parms; p; p = p->next) {
                if (p->index == kAtName)
                    name = p;
                else if (p->index == kAtVal)
                    value = p;
            }
            if (!name || !name->length) {
                Log("Name is required for param atom");
                continue;
            }
            if (!value) {
                Log("Val is required for param atom");
                continue;
            }
            char nameText[256];
            char valueText[256];
            cwCopyCut(nameText, 255, name);
            cwCopyCut(valueText, 255, value);
            if (auto it = byName.find(cwUpper(nameText)); it != byName.end())
                cwCopyCut(it->second->value, 255, valueText);
            else if (OSErr err = add(nameText, valueText); err != noErr)
                return err;
        }
        state->embed = embed.release();
        return noErr;
    }

    OSErr Object(XML_CmndRec const* el)
    {
        Building<CwObjRec, cwFreeObject> object(cwNewRec<CwObjRec>());
        if (!object.get())
            return memFullErr;
        object->scale = 1.0f;
        float* tiles = object->descTiles;
        tiles[0] = tiles[1] = 1.0f;
        float* size = &object->descSize.x;
        uint8_t& kind = object->descKind;
        for (XML_ParmRec const* p = el->parms; p; p = p->next) {
            switch (p->index) {
            case kAtSrc: cwCopyCut(object->modelURL, 255, p); break;
            case kAtTexture: cwCopyCut(object->textureName, 255, p); break;
            case kAtCenter: cwReadFloats(p->value, &object->position.x, 3); break;
            case kAtSize: cwReadFloats(p->value, size, 3); break;
            case kAtThSize: cwReadFloats(p->value, &tiles[0], 1); break;
            case kAtTvSize: cwReadFloats(p->value, &tiles[1], 1); break;
            case kAtScale: cwReadFloats(p->value, &object->scale, 1); break;
            case kAtCube: kind = kCwObjCube; break;
            case kAtModel: kind = kCwObjModel; break;
            }
        }
        object->descCentre = object->position;
        if (kind == kCwObjCube) {
            object->box.min = { -size[0] / 2, -size[1] / 2, -size[2] / 2 };
            object->box.max = { size[0] / 2, size[1] / 2, size[2] / 2 };
            // A window showing the room in 3-D gets the box's display list now.
            if ((*m_record)->glContext)
                chat::BuildCube3D(m_record, object.get(), CwVectorRec { size[0], size[1], size[2] }, tiles[0], tiles[1]);
        }
        return CwObj_Add(m_room, object.release());
    }

    CwInfoHdl m_record;
    CwRoomRec** m_room;
};

// Frees a parsed tree on every path.
struct ParsedTree {
    XML_CmndRec* cmd = nullptr;
    ~ParsedTree() { XML_DisposeCommand(cmd); }
};

}

int32_t chat::ReadNumber(char const* p)
{
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        v = std::min<int64_t>(v * 10 + (*p - '0'), int64_t(INT32_MAX) + 1);
    if (negative)
        v = -v;
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

std::string_view chat::ScriptBody(char const* content, size_t size)
{
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t lead = 0;
    while (lead < size && isSpace(content[lead]))
        ++lead;
    // The writer ends the start tag's line with a return: the script starts after the first one.
    // Without one, the leading white space goes.
    size_t start = lead;
    for (size_t i = 0; i < lead; ++i)
        if (content[i] == '\r') {
            start = i + 1;
            break;
        }
    // The trailing run of returns and tabs goes from its first return on (the writer puts the
    // close tag on a line of its own); a run without a return goes whole.
    size_t run = size;
    while (run > start && (content[run - 1] == '\r' || content[run - 1] == '\t'))
        --run;
    size_t end = run;
    while (end < size && content[end] != '\r')
        ++end;
    if (end == size)
        end = run;
    return std::string_view(content + start, end - start);
}

struct chat::RoomIndexRec {
    std::unordered_map<uint16_t, CwSpotRec*> spots;
    std::unordered_map<uint32_t, CwStateRec*> states; // Spot id in the high half, state id low.
    std::unordered_map<std::string_view, std::vector<CwStateRec*>> pictures; // Views of the names.
};

namespace {

uint32_t cwStateKey(uint16_t spot, int16_t state)
{
    return uint32_t(spot) << 16 | uint16_t(state);
}

chat::RoomIndexRec& cwIndex(CwRoomRec* room)
{
    if (!room->index) {
        auto* index = new chat::RoomIndexRec;
        for (CwSpotRec* spot = room->spots; spot; spot = spot->next) {
            bool const first = index->spots.emplace(spot->id, spot).second;
            for (CwStateRec* state = spot->states; state; state = state->next) {
                if (first)
                    index->states.emplace(cwStateKey(spot->id, state->id), state);
                if (state->pictureURL[0])
                    index->pictures[state->pictureURL].push_back(state);
            }
        }
        room->index = index;
    }
    return *room->index;
}

}

void chat::ForgetRoomIndex(CwRoomRec* room)
{
    if (!room)
        return;
    delete room->index;
    room->index = nullptr;
}

CwSpotRec* chat::IndexedSpot(CwRoomRec* room, uint16_t spot)
{
    RoomIndexRec& index = cwIndex(room);
    auto it = index.spots.find(spot);
    return it == index.spots.end() ? nullptr : it->second;
}

CwStateRec* chat::IndexedState(CwRoomRec* room, uint16_t spot, int16_t state)
{
    RoomIndexRec& index = cwIndex(room);
    auto it = index.states.find(cwStateKey(spot, state));
    return it == index.states.end() ? nullptr : it->second;
}

std::vector<CwStateRec*> const& chat::StatesShowing(CwRoomRec* room, char const* name)
{
    static std::vector<CwStateRec*> const none;
    RoomIndexRec& index = cwIndex(room);
    auto it = name && *name ? index.pictures.find(name) : index.pictures.end();
    return it == index.pictures.end() ? none : it->second;
}

void chat::FreeSpots(CwSpotRec* spots)
{
    // States that show the same picture share one object: each object is deleted once.
    std::unordered_set<ImageObject*> pictures;
    for (CwSpotRec* spot = spots; spot; spot = spot->next)
        for (CwStateRec* state = spot->states; state; state = state->next)
            if (state->picture)
                pictures.insert(state->picture);
    for (ImageObject* picture : pictures)
        delete picture;
    while (spots) {
        CwSpotRec* next = spots->next;
        cwFreeStates(spots->states);
        if (spots->region)
            DisposeRgn(spots->region);
        // A spot's prepared script went before (chat::DeleteSpotScripts): it needs the window.
        if (spots->scriptText)
            DisposePtr(spots->scriptText);
        DisposePtr(reinterpret_cast<Ptr>(spots));
        spots = next;
    }
}

void chat::FreeStates(CwStateRec* states)
{
    cwFreeStates(states);
}

void cwClearSpots(CwInfoHdl record)
{
    if (!record || !(*record)->room)
        return;
    // The room editor holds these spots: it goes (or follows its own import) first.
    chat::CloseRoomEditor(record);
    // Queued actions name these spots: they go with them.
    chat::DiscardActions(record);
    CwRoomRec** room = (*record)->room;
    chat::ForgetRoomIndex(*room);
    // Their scripts go while the spots still lead to them.
    chat::DeleteSpotScripts(record);
    CwSpotRec* spots = (*room)->spots;
    (*room)->spots = nullptr;
    (*room)->editedSpot = nullptr; // It was one of these.
    chat::FreeSpots(spots);
}

void cwParseError(char const* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    CwLogError(CwActive(), text, 0);
}

OSErr CwInt_Parse(char const* text, CwInfoHdl record)
{
    if (!text || !record || !(*record)->room)
        return paramErr;
    // The element's "<" is looked for, not only its name, so nothing is read before the text.
    char const* cursor = std::strstr(text, "<roomdesc");
    if (!cursor)
        return fnfErr;
    chat::ForgetRoomIndex(*(*record)->room); // Spots are added.
    shell::XmlCloseTagIndex index(cursor);
    RoomReader reader(record);
    for (;;) {
        char const* before = cursor;
        ParsedTree tree;
        int32_t err = XML_ParseCommand(&cursor, &tree.cmd, 13, CWCommandTokens, 36, CWParmTokens, cwParseError, &index);
        if (err == kXmlNoElement)
            break;
        if (err != noErr)
            return OSErr(err);
        if (tree.cmd)
            if (OSErr e = reader.RoomElement(tree.cmd); e != noErr)
                return e;
        if (!cursor || cursor == before)
            break;
        while (*cursor == '\r' || *cursor == '\n' || *cursor == '\t' || *cursor == ' ')
            ++cursor;
        if (!*cursor)
            break;
    }
    return noErr;
}

OSErr CwImportRoomDesc(WindowRef window, char const* text, CwRoomRec*** outRoom)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record || !(*record)->room)
        return paramErr;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    chat::DiscardActions(record);
    if ((*(*record)->room)->spots)
        cwClearSpots(record);
    try {
        OSErr err = CwInt_Parse(text, record);
        if (err == noErr && outRoom)
            *outRoom = (*record)->room;
        return err;
    } catch (std::exception const&) {
        CwLogError(CwActive(), "Exception during room description parsing", 0);
        cwClearSpots(record); // Freed, not only unlinked.
        return paramErr;
    }
}

// ---- The ".rmz" form -------------------------------------------------------------------------
//
// offset  size  field
// 0       4     "rmz "
// 4       4     length of the text, big-endian
// 8       ...   zlib stream of the text, to the end of the file

OSErr CwRoomDescText(void const* data, size_t size, Handle* text)
{
    *text = nullptr;
    auto const* bytes = static_cast<uint8_t const*>(data);
    if (size >= 4 && std::memcmp(bytes, "rmz ", 4) == 0) {
        if (size < 8)
            return paramErr;
        uint32_t length = uint32_t(bytes[4]) << 24 | uint32_t(bytes[5]) << 16 | uint32_t(bytes[6]) << 8 | bytes[7];
        size_t packed = size - 8;
        // zlib expands at most about 1,032 to 1: a larger claim is a lie, whatever the limit.
        if (length > chat::kRmzMaxText || uint64_t(length) > uint64_t(packed) * 1032 + 64)
            return paramErr;
        platform::UniqueHandle<> h(NewHandle(Size(length) + 1));
        if (!h)
            return memFullErr;
        uLongf out = length;
        int z = uncompress(reinterpret_cast<Bytef*>(*h.get()), &out, bytes + 8, uLong(packed));
        if (z != Z_OK || out != length)
            return z == Z_MEM_ERROR ? memFullErr : paramErr;
        (*h.get())[length] = 0;
        *text = h.release();
        return noErr;
    }
    if (size > chat::kRmzMaxText)
        return paramErr;
    Handle h = NewHandle(Size(size) + 1);
    if (!h)
        return memFullErr;
    if (size)
        std::memcpy(*h, bytes, size);
    (*h)[size] = 0;
    *text = h;
    return noErr;
}

OSErr CwReadRoomDescFile(FSSpec const* spec, Handle* text)
{
    *text = nullptr;
    short ref = 0;
    if (OSErr err = FSpOpenDF(spec, fsRdPerm, &ref); err != noErr)
        return err;
    long size = 0;
    OSErr err = GetEOF(ref, &size);
    if (err == noErr && (size < 0 || uint64_t(size) > uint64_t(chat::kRmzMaxText)))
        err = paramErr;
    std::vector<uint8_t> bytes;
    if (err == noErr) {
        bytes.resize(size_t(size));
        long count = size;
        if (size)
            err = FSRead(ref, &count, bytes.data());
        if (err == noErr && count != size)
            err = eofErr;
    }
    (void)FSClose(ref); // Ignored: the file was only read.
    if (err != noErr)
        return err;
    return CwRoomDescText(bytes.data(), bytes.size(), text);
}
