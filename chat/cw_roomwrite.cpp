// Writing a room back out as a description: the background, then each spot with its script and
// states (their embedded objects with every parameter), then a 3-D room's ground plain and sky,
// in the byte layout the room editor has always saved (CR line ends, tabs). The size is written
// only from a create record. A 3-D room's objects are written as their description gave them
// (each keeps that beside what the 3-D code makes of it), in the room's order.
//
// Names the format leaves bare (background, picture, sound, description, language) are quoted
// only when they hold a blank, ">" or "=" (or begin with a quote), so that every name reads back
// as it was; the format has no escape for a double quote inside quotes, so such a name is
// refused before anything is written.

#include "chat/cw_roomdesc.h"

#include "chat/cw_object.h"
#include "platform/files/files.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool cwNeedsQuotes(std::string_view v)
{
    return v.find_first_of(" >=") != std::string_view::npos || (!v.empty() && v.front() == '"');
}

bool cwHasQuote(std::string_view v)
{
    return v.find('"') != std::string_view::npos;
}

// A name the format writes bare.
bool cwBareWritable(std::string_view v)
{
    return !cwNeedsQuotes(v) || !cwHasQuote(v);
}

std::string cwBare(std::string_view v)
{
    if (!cwNeedsQuotes(v))
        return std::string(v);
    std::string quoted(1, '"');
    quoted += v;
    quoted += '"';
    return quoted;
}

std::string cwFormat(char const* format, ...) __attribute__((format(printf, 1, 2)));
std::string cwFormat(char const* format, ...)
{
    char text[96];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Whether everything the writer puts out reads back as it is in the records.
bool cwWritable(CwRoomRec const& room)
{
    if (!cwBareWritable(room.backgroundName))
        return false;
    for (CwSpotRec const* spot = room.spots; spot; spot = spot->next) {
        if (cwHasQuote(spot->linkURL) || cwHasQuote(spot->title))
            return false;
        if (spot->scriptText) {
            if (!cwBareWritable(spot->scriptLang) || cwHasQuote(spot->scriptTitle)
                || std::strstr(spot->scriptText, "</script>"))
                return false;
        }
        for (CwStateRec const* state = spot->states; state; state = state->next) {
            if (state->pictureURL[0] && (!cwBareWritable(state->pictureURL) || !cwBareWritable(state->pictureDesc)))
                return false;
            if (CwEmbedObjectRec const* e = state->embed) {
                if (!cwBareWritable(e->mimeType) || !cwBareWritable(e->src))
                    return false;
                for (CwParamAtomRec const* p = e->params; p; p = p->next)
                    if (!cwBareWritable(p->name) || !cwBareWritable(p->value))
                        return false;
            }
            if (state->soundURL[0] && !cwBareWritable(state->soundURL))
                return false;
        }
    }
    for (CwObjRec const* o = room.objects; o; o = o->next)
        if (!cwBareWritable(o->modelURL) || !cwBareWritable(o->textureName))
            return false;
    return cwBareWritable(room.groundPlainURL) && cwBareWritable(room.groundTexture);
}

// Whether a value is the reader's default, bit for bit (a negative zero is written).
bool cwIsDefault(float v, float byDefault)
{
    return std::memcmp(&v, &byDefault, sizeof v) == 0;
}

// Nine significant digits read back as the same float.
std::string cwObjectElement(CwObjRec const& o)
{
    std::string out = "<object";
    if (o.modelURL[0])
        out += " src=" + cwBare(o.modelURL);
    if (o.textureName[0])
        out += " texture=" + cwBare(o.textureName);
    CwVectorRec const& c = o.descCentre;
    if (!cwIsDefault(c.x, 0) || !cwIsDefault(c.y, 0) || !cwIsDefault(c.z, 0))
        out += cwFormat(" center=%.9g,%.9g,%.9g", double(c.x), double(c.y), double(c.z));
    CwVectorRec const& s = o.descSize;
    if (!cwIsDefault(s.x, 0) || !cwIsDefault(s.y, 0) || !cwIsDefault(s.z, 0))
        out += cwFormat(" size=%.9g,%.9g,%.9g", double(s.x), double(s.y), double(s.z));
    if (!cwIsDefault(o.descTiles[0], 1))
        out += cwFormat(" thsize=%.9g", double(o.descTiles[0]));
    if (!cwIsDefault(o.descTiles[1], 1))
        out += cwFormat(" tvsize=%.9g", double(o.descTiles[1]));
    if (!cwIsDefault(o.scale, 1))
        out += cwFormat(" scale=%.9g", double(o.scale));
    if (o.descKind == kCwObjCube)
        out += " cube";
    else if (o.descKind == kCwObjModel)
        out += " model";
    out += "></object>\r";
    return out;
}

struct Flag {
    uint32_t bit;
    char const* text;
};

constexpr Flag kSpotFlags[] = {
    { kCwSpotNoMove, " nomove" },
    { kCwSpotLock, " lock" },
    { kCwSpotSaveProp, " saveprop" },
    { kCwSpotToggle, " toggle" },
    { kCwSpotIncrement, " increment" },
    { kCwSpotDecrement, " decrement" },
    { kCwSpotClosable, " closable" },
    { kCwSpotGlobal, " global" },
};

constexpr Flag kStateFlags[] = {
    { kCwStateLiveData, " livedata" },
    { kCwStateToggle, " toggle" },
    { kCwStateIncrement, " increment" },
    { kCwStateDecrement, " decrement" },
    { kCwStateGlobal, " global" },
    { kCwStateLock, " lock" },
};

}

OSErr chat::WriteRoomDesc(CwRoomRec const& room, PrCl_CreateRmRec const* create,
    std::function<OSErr(std::string_view)> const& write)
{
    if (!cwWritable(room))
        return paramErr;
    OSErr err = noErr;
    auto put = [&](std::string_view piece) {
        if (err == noErr)
            err = write(piece);
    };

    put("<roomdesc background=" + cwBare(room.backgroundName));
    if (create)
        put(cwFormat(" width=%d height=%d", create->width, create->height));
    put(">\r");

    for (CwSpotRec const* spot = room.spots; spot && err == noErr; spot = spot->next) {
        put("\t<spot");
        if (spot->id)
            put(cwFormat(" id=%d", spot->id));
        Point first = spot->pointCount ? spot->points[0] : Point { 0, 0 };
        std::string poly = cwFormat(" poly=%d,%d", first.h, first.v);
        for (int i = 1; i < spot->pointCount; ++i)
            poly += cwFormat(":%d,%d", spot->points[i].h, spot->points[i].v);
        put(poly);
        if (spot->linkURL[0])
            put(std::string(" pasg=\"") + spot->linkURL + "\"");
        else if (spot->destRoom)
            put(cwFormat(" pasg=%d", spot->destRoom));
        if (spot->target)
            put(cwFormat(" trgt=%d", spot->target));
        if (spot->title[0])
            put(std::string(" title=\"") + spot->title + "\"");
        for (Flag const& f : kSpotFlags)
            if (spot->flags & f.bit)
                put(f.text);
        put(">");

        if (spot->scriptText) {
            put("\r\t\t<script lang=" + cwBare(spot->scriptLang));
            if (spot->scriptTitle[0])
                put(std::string(" title=\"") + spot->scriptTitle + "\"");
            put(">\r");
            put(spot->scriptText);
            put("\r\t\t</script>");
        }

        for (CwStateRec const* state = spot->states; state; state = state->next) {
            put(cwFormat("\r\t\t<state id=%d", state->id));
            if (state->target)
                put(cwFormat(" trgt=%d", state->target));
            for (Flag const& f : kStateFlags)
                if (state->flags & f.bit)
                    put(f.text);
            if (state->flags & kCwStateSetValue)
                put(cwFormat(" val=%d", state->value));
            if (state->pause)
                put(cwFormat(" pause=%d", state->pause));
            put(">\r");
            if (state->propCount && state->props) {
                put("\t\t\t<setprop");
                for (uint16_t i = 0; i < state->propCount; ++i) {
                    PmPropID id = state->props[i];
                    uint32_t words[5];
                    std::memcpy(words, &id, sizeof words);
                    (void)DVF_Encrypt(words, sizeof words); // Ignored: 20 bytes are whole words.
                    put(cwFormat(" id=#%08X%08X%08X%08X%08X", words[0], words[1], words[2], words[3], words[4]));
                }
                put("></setprop>\r");
            }
            if (state->pictureURL[0]) {
                put("\t\t\t<img src=" + cwBare(state->pictureURL) + " desc=" + cwBare(state->pictureDesc));
                if (state->xOffset)
                    put(cwFormat(" xoffst=%d", state->xOffset));
                if (state->yOffset)
                    put(cwFormat(" yoffst=%d", state->yOffset));
                put("></img>\r");
            }
            if (state->soundURL[0])
                put("\t\t\t<sound src=" + cwBare(state->soundURL) + "></sound>\r");
            if (state->flags & kCwStateRoomLight)
                put(cwFormat("\t\t\t<roomlight val=%d></roomlight>\r", state->roomLight));
            if (CwEmbedObjectRec const* e = state->embed) {
                put("\t\t\t<embed type=" + cwBare(e->mimeType) + " src=" + cwBare(e->src) + ">\r");
                // Parameters are kept newest first and the reader takes an element's children
                // last first: written in the kept order they read back in it (the ones the reader
                // adds itself take their own values from theirs).
                for (CwParamAtomRec const* p = e->params; p; p = p->next)
                    put("\t\t\t\t<param name=" + cwBare(p->name) + " val=" + cwBare(p->value) + "></param>\r");
                put("\t\t\t</embed>\r");
            }
            put("\t\t</state>");
        }
        if (spot->scriptText || spot->states)
            put("\r\t");
        put("</spot>\r");
    }
    // The reader takes the room's children last first and puts each object at the front of the
    // list: written in the list's order they read back in it.
    for (CwObjRec const* o = room.objects; o && err == noErr; o = o->next)
        put(cwObjectElement(*o));
    if (room.groundPlainURL[0] || room.groundTexture[0]) {
        put("<groundplane");
        if (room.groundPlainURL[0])
            put(" elev=" + cwBare(room.groundPlainURL));
        if (room.groundTexture[0])
            put(" texture=" + cwBare(room.groundTexture));
        put("></groundplane>\r");
    }
    if (room.skyDome)
        put("<atmosphere></atmosphere>\r");
    put("</roomdesc>\r");
    return err;
}

OSErr CwSaveRoomDesc(WindowRef window, short refNum, PrCl_CreateRmRec const* create)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record || !(*record)->room)
        return paramErr;
    bool started = false;
    return chat::WriteRoomDesc(**(*record)->room, create, [&](std::string_view piece) -> OSErr {
        if (!started) {
            // Cut only once the room is known to be writable, so a refusal leaves the file whole.
            started = true;
            if (OSErr err = SetEOF(refNum, 0); err != noErr)
                return err;
            if (OSErr err = SetFPos(refNum, fsFromStart, 0); err != noErr)
                return err;
        }
        long count = long(piece.size());
        return FSWrite(refNum, &count, piece.data());
    });
}
