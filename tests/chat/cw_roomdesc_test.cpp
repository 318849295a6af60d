// Room descriptions in a real chat window: mark-up in and room records out (drawn as text), the
// writer's bytes in a real file, reading back what was written, the ".rmz" form, and bad input
// from a server ending in a clean result with nothing lost.

#include "chat/cw_fixture.h"

#include "chat/cw_object.h"
#include "chat/cw_render.h"
#include "chat/cw_roomdesc.h"
#include "platform/files/files.h"
#include "platform/pstring.h"
#include "shell/dvf_files.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

// Eight upper-case digits with leading zeros, so that ids joined without separators still line up:
// 0x12 gives "00000012". The text needs nine bytes with its ending NUL, well within the buffer.
std::string Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// The fields a description sets, those not at their defaults only.
std::string DescribeState(CwStateRec const* s)
{
    // The id is printed even when it is 0, so a state shows up in the result however bare it is.
    // The fields after it appear in a fixed order, whatever order the description wrote them in.
    std::ostringstream out;
    out << "state id=" << s->id;
    // The stream stays in hex until told otherwise, so it is set back to decimal before the
    // numbers that follow.
    if (s->flags)
        out << " f=0x" << std::hex << s->flags << std::dec;
    if (s->target)
        out << " trgt=" << s->target;
    if (s->pause)
        out << " pause=" << s->pause;
    // The flag decides here, not the number: a val=0 that was written must look different from no
    // val at all. The room light below works the same way.
    if (s->flags & kCwStateSetValue)
        out << " val=" << s->value;
    if (s->flags & kCwStateRoomLight)
        out << " light=" << s->roomLight;
    // One set field brings out all four, so that the positions between the bars stay fixed. A
    // picture with a name and nothing else reads "img=a.png||0|0".
    if (s->pictureURL[0] || s->pictureDesc[0] || s->xOffset || s->yOffset)
        out << " img=" << s->pictureURL << "|" << s->pictureDesc << "|" << s->xOffset << "|" << s->yOffset;
    if (s->soundURL[0])
        out << " sound=" << s->soundURL;
    // A setprop without ids leaves the count at 0 and prints no props part; what remains to be
    // seen of it is its bit in the flags.
    if (s->propCount) {
        out << " props=";
        for (int i = 0; i < s->propCount; ++i) {
            // An id prints as 40 digits: the four creator words first, then the created word. A
            // short id such as 12 fills the first word and leaves the other four zero.
            PmPropID const& id = s->props[i];
            out << (i ? "," : "") << Hex(id.creator[0]) << Hex(id.creator[1]) << Hex(id.creator[2])
                << Hex(id.creator[3]) << Hex(id.created);
        }
    }
    // The stored count is printed beside the list itself, so a count that drifts from the number
    // of linked params shows as a mismatch in the text.
    if (CwEmbedObjectRec const* e = s->embed) {
        out << " embed[" << e->mimeType << "|" << e->src << "|" << e->paramCount << "](";
        for (CwParamAtomRec const* p = e->params; p; p = p->next)
            out << p->name << "=" << p->value << (p->next ? "," : "");
        out << ")";
    }
    return out.str();
}

// A spot at its defaults comes out as the bare word "spot". Because zero and empty fields are left
// out, an expected text also asserts that nothing else was set.
std::string DescribeSpot(CwSpotRec const* s)
{
    std::ostringstream out;
    out << "spot";
    if (s->id)
        out << " id=" << s->id;
    if (s->flags)
        out << " f=0x" << std::hex << s->flags << std::dec;
    if (s->title[0])
        out << " title=" << s->title;
    if (s->pointCount) {
        // Points print as h,v pairs joined by ':', the same form as the poly attribute, so input
        // and expectation can be compared by eye.
        out << " pts=";
        for (int i = 0; i < s->pointCount; ++i)
            out << (i ? ":" : "") << s->points[i].h << "," << s->points[i].v;
    }
    if (s->destRoom)
        out << " dest=" << s->destRoom;
    if (s->linkURL[0])
        out << " link=" << s->linkURL;
    if (s->target)
        out << " trgt=" << s->target;
    // This is the highest id among the spot's states, not their number: a single state with id 4
    // gives hi=4. It stays out of the text when it is 0.
    if (s->highestState)
        out << " hi=" << s->highestState;
    // The pointer is tested, not the text, so an empty script still prints and can be told from a
    // spot that has none.
    if (s->scriptText)
        out << " script[" << s->scriptLang << "|" << s->scriptTitle << "]=" << s->scriptText;
    if (s->states) {
        // States are joined by ';' inside the braces while spots are joined by "; " outside, which
        // keeps nested lists readable in one line.
        out << "{";
        for (CwStateRec const* st = s->states; st; st = st->next)
            out << DescribeState(st) << (st->next ? ";" : "");
        out << "}";
    }
    return out.str();
}

// Walks the list from its head, so the text also pins down the order of the spots. A room without
// spots gives an empty string.
std::string DescribeSpots(CwRoomRec const& room)
{
    std::string out;
    for (CwSpotRec const* s = room.spots; s; s = s->next)
        out += (out.empty() ? "" : "; ") + DescribeSpot(s);
    return out;
}

// Opened as binary so that CR and LF arrive as written; the writer uses both, and text mode could
// change them on some platforms. The path check is an EXPECT because an ASSERT cannot be used in a
// function that returns a value.
std::string ReadFileBytes(FSSpec const& spec)
{
    std::string path;
    EXPECT_EQ(platform::SpecToPath(spec, &path), noErr);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CwRoomDescTest : public CwFixture {
protected:
    void SetUp() override
    {
        // The base fixture comes first, since the window is opened on what it sets up.
        CwFixture::SetUp();
        m_window = Open();
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can use the
        // window and its record without checking them again.
        ASSERT_NE(m_window, nullptr);
        m_record = chat::RecordOf(m_window);
    }

    // Goes through the record's handle and then the room's at each call, so a caller sees the room
    // as it is now. Pointers to spots or states taken from it do not outlive the next import.
    CwRoomRec& Room() { return **(*m_record)->room; }

    // A file in the preferences folder, made empty (or with contents).
    FSSpec File(char const* name, std::string const& contents = "")
    {
        // The EXPECTs report a problem without stopping, since the method has to return a spec.
        short vRef = 0;
        long dirID = 0;
        EXPECT_EQ(MaGetPrefsFolder(&vRef, &dirID), noErr);
        Str255 pname;
        platform::ToPascal(name, pname);
        FSSpec spec {};
        // A missing file is an accepted answer: the spec is filled in all the same, and the stream
        // below then creates the file.
        OSErr err = FSMakeFSSpec(vRef, dirID, pname, &spec);
        EXPECT_TRUE(err == noErr || err == fnfErr);
        std::string path;
        EXPECT_EQ(platform::SpecToPath(spec, &path), noErr);
        // Opening for output cuts an existing file to nothing. The stream is a temporary, so it is
        // flushed and closed at the end of this statement, before anyone opens the file through
        // the spec.
        std::ofstream(path, std::ios::binary) << contents;
        return spec;
    }

    // Saves the room into a file and returns the file's bytes and the result.
    std::pair<OSErr, std::string> Save(PrCl_CreateRmRec const* create, std::string const& before = "")
    {
        // The same file name serves each save, so what an earlier save left is replaced by
        // "before" first. That argument lets a test see whether old contents are cut off after a
        // good save or kept after a refused one.
        FSSpec spec = File("room.rmd", before);
        short ref = 0;
        EXPECT_EQ(FSpOpenDF(&spec, fsRdWrPerm, &ref), noErr);
        // The result is handed back rather than checked, because some tests expect the save to be
        // refused and want the bytes that are left.
        OSErr err = CwSaveRoomDesc(m_window, ref, create);
        (void)FSClose(ref); // Ignored: the bytes are read from the file next.
        return { err, ReadFileBytes(spec) };
    }

    WindowRef m_window = nullptr;
    CwInfoHdl m_record = nullptr;
};

// The expected spots are written in the form DescribeSpots gives, so a case checks fields, flags,
// list order and defaults with one comparison.
struct ParseCase {
    char const* name;
    std::string text;
    std::string spots;
};

// Flags can be read off the expected texts. On a spot, lock alone gives 0x3, that is nomove 0x1
// and its own 0x2; the seven other flag words give 0xfd. On a state the six words fill 0x3f, val
// adds 0x10000000, a room light 0x20000000 and a setprop 0x40000000, so six words with val and
// light make 0x3000003f.
TEST_F(CwRoomDescTest, ElementsAndAttributesBecomeRecords)
{
    // Numbers are first held to 32 bits, then cut to 16: 70000 - 65536 = 4464, while 99999999999
    // stops at 2147483647, whose low half is 65535. In poly=1,2:3:4,5 the second point takes 3,
    // then the number after the next ',', hence 3,5. An embed counts its automatic height, width
    // and src as params: points 10,20:50,20:50,80 span 40 by 60, and without points both sizes are
    // -9999.
    ParseCase const cases[] = {
        { "spots and states keep document order",
            "<roomdesc>\r<spot id=1>\r<state id=1>\r</state>\r<state id=2>\r</state>\r</spot>\r<spot id=2></spot>\r"
            "<spot id=3></spot>\r</roomdesc>",
            "spot id=1 hi=2{state id=1;state id=2}; spot id=2; spot id=3" },
        { "spot attributes and flags",
            "<roomdesc><spot id=7 title=\"Front door\" trgt=3 nomove toggle increment decrement closable global "
            "saveprop pasg=12 poly=10,20:30,20:30,40></spot></roomdesc>",
            "spot id=7 f=0xfd title=Front door pts=10,20:30,20:30,40 dest=12 trgt=3" },
        { "lock also sets nomove", "<roomdesc><spot lock></spot></roomdesc>", "spot f=0x3" },
        { "a repeated attribute takes its first occurrence",
            "<roomdesc><spot id=4 id=5 title=a title=b><state id=2 id=9>\r</state>\r</spot></roomdesc>",
            "spot id=4 title=a hi=2{state id=2}" },
        { "pasg of digits, empty, a link, digits and letters",
            "<roomdesc><spot pasg=12></spot>\r<spot pasg=\"\"></spot>\r<spot pasg=http://h/r.rmd></spot>\r"
            "<spot pasg=12a></spot></roomdesc>",
            "spot dest=12; spot; spot link=http://h/r.rmd; spot link=12a" },
        { "numbers saturate, then keep 16 bits",
            "<roomdesc><spot id=70000 pasg=70000 trgt=99999999999></spot>\r<spot id=-1></spot></roomdesc>",
            "spot id=4464 dest=4464 trgt=65535; spot id=65535" },
        { "poly reading stops at a point without a following ':' and ','",
            "<roomdesc><spot poly=1,2:3,4:5></spot>\r<spot poly=nothing></spot>\r<spot poly=1,2:3:4,5>"
            "</spot></roomdesc>",
            "spot pts=1,2:3,4; spot; spot pts=1,2:3,5" },
        { "script text loses trailing CR and tabs, CRs become LFs",
            "<roomdesc><spot><script lang=python title=glob>a\rb\r\t\r</script></spot></roomdesc>",
            "spot script[python|glob]=a\nb" },
        { "the first script written wins, with its own attributes",
            "<roomdesc><spot><script lang=a title=t>one</script>\r<script lang=b>two</script></spot></roomdesc>",
            "spot script[a|t]=one" },
        { "state attributes and children",
            "<roomdesc><spot><state id=3 trgt=2 pause=60 val=-4 toggle increment decrement global lock livedata>\r"
            "<img src=p.png desc=\"a pic\" xoffst=-3 yoffst=5></img>\r<sound src=s.wav></sound>\r"
            "<roomlight val=40></roomlight>\r</state>\r</spot></roomdesc>",
            "spot hi=3{state id=3 f=0x3000003f trgt=2 pause=60 val=-4 light=40 img=p.png|a pic|-3|5 sound=s.wav}" },
        { "prop ids, plain and scrambled, in document order; a setprop without ids takes props off",
            "<roomdesc><spot><state id=1>\r<setprop id=123456789ABCDEF00F0F0F0F00000001C0FFEE00 "
            "id=#1D494C1C590D0858337EEAA73C71E5AAFC8E38A8 id=12 id=#></setprop>\r</state>\r<state id=2>\r"
            "<setprop></setprop>\r</state>\r</spot></roomdesc>",
            "spot hi=2{state id=1 f=0x40000000 props=123456789ABCDEF00F0F0F0F00000001C0FFEE00,"
            "123456789ABCDEF00F0F0F0F00000001C0FFEE00,0000001200000000000000000000000000000000,"
            "0000000000000000000000000000000000000000;state id=2 f=0x40000000}" },
        { "an embed in a spot without points; params differing in case keep the first written value",
            "<roomdesc><spot><state id=1>\r<embed src=m.swf type=application/x-thing>\r"
            "<param name=Loop val=yes></param>\r<param name=LOOP val=no></param>\r</embed>\r</state>\r</spot></roomdesc>",
            "spot hi=1{state id=1 embed[application/x-thing|m.swf|4](LOOP=yes,height=-9999,width=-9999,src=m.swf)}" },
        { "an embed's size from the spot's points; a param may replace an automatic one",
            "<roomdesc><spot poly=10,20:50,20:50,80><state id=1>\r<embed src=m type=t/x>\r"
            "<param name=SRC val=other></param>\r</embed>\r</state>\r</spot></roomdesc>",
            "spot pts=10,20:50,20:50,80 hi=1{state id=1 embed[t/x|m|3](height=60,width=40,src=other)}" },
        { "elements out of their place have no effect",
            "<roomdesc><script>x</script>\r<img src=a></img>\r<state id=1></state>\r<param name=a val=b></param>\r"
            "<spot><img src=b></img>\r<spot id=5></spot>\r</spot></roomdesc>",
            "spot" },
        { "elements after the roomdesc element count as room elements",
            "<roomdesc></roomdesc>\r<spot id=9></spot>", "spot id=9" },
        { "the element is looked for with its <", "x roomdesc <spot id=1></spot>\r<roomdesc><spot id=2></spot>",
            "spot id=2" },
    };
    // The cases share one window, and each import replaces the spots of the one before, so their
    // order does not matter.
    for (ParseCase const& c : cases) {
        SCOPED_TRACE(c.name);
        // An EXPECT, so that one failing case does not hide the results of the later ones.
        EXPECT_EQ(CwImportRoomDesc(m_window, c.text.c_str(), nullptr), noErr);
        EXPECT_EQ(DescribeSpots(Room()), c.spots);
    }
}

// Every layout of the same room reads the same: tags run on without white space, or are set
// apart by CR (as the room writer does), LF, tabs or blanks.
TEST_F(CwRoomDescTest, EveryLayoutOfARoomReadsTheSame)
{
    // Each '|' marks a place where white space may stand between tags; it is replaced before
    // parsing. The text must therefore not use '|' for anything else, and no gap may fall inside a
    // script, where white space could become part of its text.
    std::string const room = "<roomdesc background=bg.png>|<spot id=1 poly=1,2:3,4>|<script lang=py>go</script>|"
                             "<state id=1>|<img src=a.png></img>|<roomlight val=40></roomlight>|</state>|"
                             "<state id=2 val=1>|<sound src=s.wav></sound>|</state>|</spot>|<spot id=2>|"
                             "<state id=5>|</state>|</spot>|<spot id=3 pasg=4></spot>|</roomdesc>|";
    // The bars here come from DescribeState and DescribeSpot and have nothing to do with the gap
    // marks above. The flag 0x20000000 is the room light's, 0x10000000 is that of val.
    std::string const expected = "spot id=1 pts=1,2:3,4 hi=2 script[py|]=go{state id=1 f=0x20000000 light=40 "
                                 "img=a.png||0|0;state id=2 f=0x10000000 val=1 sound=s.wav}; spot id=2 hi=5{state "
                                 "id=5}; spot id=3 dest=4";
    struct Layout {
        char const* name;
        char const* gap;
    };
    Layout const layouts[] = {
        { "no white space between tags", "" },
        { "CR", "\r" },
        { "LF", "\n" },
        { "CR LF and tabs", "\r\n\t\t" },
        { "blanks", "  " },
    };
    for (Layout const& l : layouts) {
        SCOPED_TRACE(l.name);
        std::string text;
        // With an empty gap the mark simply vanishes and the tags touch, which is the hardest
        // layout for a parser that looks for line ends.
        for (char c : room)
            text += c == '|' ? std::string(l.gap) : std::string(1, c);
        // Fatal on failure, since comparing the spots of a failed parse would tell nothing more.
        ASSERT_EQ(CwImportRoomDesc(m_window, text.c_str(), nullptr), noErr);
        EXPECT_EQ(DescribeSpots(Room()), expected);
    }
    // A script's close tag written twice loses nothing after it, with or without line breaks.
    for (Layout const& l : layouts) {
        SCOPED_TRACE(std::string("doubled close tag, ") + l.name);
        std::string text;
        // The temporary string lives until the loop ends, because the range is bound to a
        // reference.
        for (char c : std::string("<roomdesc>|<spot id=1>|<script>go</script>|</script>|<state id=1>|</state>|</spot>|"
                                  "<spot id=2>|</spot>|</roomdesc>"))
            text += c == '|' ? std::string(l.gap) : std::string(1, c);
        ASSERT_EQ(CwImportRoomDesc(m_window, text.c_str(), nullptr), noErr);
        // The state after the stray close tag is the part at risk: were the tag to close the spot,
        // state 1 and spot 2 would be lost or misplaced.
        EXPECT_EQ(DescribeSpots(Room()), "spot id=1 hi=1 script[|]=go{state id=1}; spot id=2");
    }
    // A state whose close tag is missing loses nothing after it: its spot's close tag ends it.
    ASSERT_EQ(CwImportRoomDesc(m_window,
                  "<roomdesc><spot id=1><state id=1><sound src=s.wav></sound></spot><spot id=2></spot></roomdesc>",
                  nullptr),
        noErr);
    // The sound proves that the unclosed state was still filled in, and spot 2 that it did not end
    // up inside spot 1.
    EXPECT_EQ(DescribeSpots(Room()), "spot id=1 hi=1{state id=1 sound=s.wav}; spot id=2");
}

TEST_F(CwRoomDescTest, EmbeddedObjectErrorsAreLoggedAndTheElementDropped)
{
    // State 1 has two embeds and faulty params, state 2 an embed without src, state 3 one without
    // type. Together they trigger each message looked for below.
    char const* text = "<roomdesc><spot id=1><state id=1>\r"
                       "<embed src=first type=t/a></embed>\r"
                       "<embed src=second type=t/b>\r<param val=1></param>\r<param name=n></param>\r"
                       "<param name=ok val=2></param>\r</embed>\r</state>\r"
                       "<state id=2>\r<embed type=t/c></embed>\r</state>\r"
                       "<state id=3>\r<embed src=x></embed>\r</state>\r</spot></roomdesc>";
    ASSERT_EQ(CwImportRoomDesc(m_window, text, nullptr), noErr);
    // The second embed is the one kept, since children are applied last-first and the first then
    // finds the place taken. Its count of 4 is ok, height, width and src; the params lacking a
    // name or a val are not counted. States 2 and 3 remain, without an embed.
    EXPECT_EQ(DescribeSpots(Room()),
        "spot id=1 hi=3{state id=1 embed[t/b|second|4](ok=2,height=-9999,width=-9999,src=second);state id=2;state id=3}");
    for (char const* line : { "*** Can only have one embedded object per state", "*** Name is required for param atom",
             "*** Val is required for param atom", "*** No URL provided for embedded object",
             "*** Mime type required in embedded object" })
        EXPECT_TRUE(Logged(m_window, line)) << line;
}

TEST_F(CwRoomDescTest, RoomAttributesGroundPlainAndObjects)
{
    // Odd starting sizes, so that a height left alone can be told from one reset to 0 or to some
    // default.
    Room().width = 111;
    Room().height = 222;
    // Both objects carry the words cube and model, in opposite order, and the one written first
    // decides. The second also has a size, to show that a model does not turn it into a box, and a
    // center with one number.
    char const* text = "<roomdesc background=bg.png width=640>\r"
                       "<groundplane elev=terrain.gp texture=grass.jpg></groundplane>\r"
                       "<object src=a.obj texture=wood.png center=1,2,3 size=2,4,6 thsize=0.5 scale=2 cube model>"
                       "</object>\r"
                       "<object model cube size=2,2,2 center=7></object>\r"
                       "<atmosphere></atmosphere>\r</roomdesc>";
    ASSERT_EQ(CwImportRoomDesc(m_window, text, nullptr), noErr);
    EXPECT_STREQ(Room().backgroundName, "bg.png");
    // The written width replaces the 111 set above.
    EXPECT_EQ(Room().width, 640);
    EXPECT_EQ(Room().height, 222); // Not written: left as it was.
    EXPECT_STREQ(Room().groundPlainURL, "terrain.gp");
    EXPECT_STREQ(Room().groundTexture, "grass.jpg");
    // An atmosphere without attributes makes no sky.
    EXPECT_EQ(Room().skyDome, nullptr);

    // Objects go on the front of the list as they are met, last-first: the list is in document order.
    CwObjRec const* cube = Room().objects;
    ASSERT_NE(cube, nullptr);
    CwObjRec const* model = cube->next;
    ASSERT_NE(model, nullptr);
    // The end of the list and the back link are checked too, since a wrong link would not show
    // when walking forwards.
    EXPECT_EQ(model->next, nullptr);
    EXPECT_EQ(model->previous, cube);
    EXPECT_STREQ(cube->modelURL, "a.obj");
    EXPECT_STREQ(cube->textureName, "wood.png");
    EXPECT_EQ(cube->position.x, 1.0f);
    EXPECT_EQ(cube->position.z, 3.0f);
    EXPECT_EQ(cube->scale, 2.0f);
    // The box is half the size to either side of the centre: size=2,4,6 gives y from -2 and z up
    // to 3. The scale of 2 is kept apart and not multiplied in.
    EXPECT_EQ(cube->box.min.y, -2.0f);
    EXPECT_EQ(cube->box.max.z, 3.0f);
    EXPECT_EQ(model->position.x, 7.0f);
    // center=7 gives x alone; the missing numbers are 0, and a missing scale is 1.
    EXPECT_EQ(model->position.y, 0.0f);
    EXPECT_EQ(model->scale, 1.0f);
    EXPECT_EQ(model->box.max.x, 0.0f); // A model gets its box when it is read.
}

// Every point of a 60-point polygon shapes the region, as recording the outline in a port does;
// the spot keeps the first 50 and the writer writes those.
TEST_F(CwRoomDescTest, SixtyPointsShapeTheRegionFiftyAreKept)
{
    // A Point holds v before h, so the first number in each pair below is the row. The strip runs
    // across, h from 10 to 108 with v switching between 10 and 13; the belly lies in rows 60 to
    // 96.
    std::vector<Point> pts;
    for (int i = 0; i < 50; ++i)
        pts.push_back(Point { int16_t(10 + (i % 2) * 3), int16_t(10 + i * 2) }); // A thin zig-zag strip.
    for (int i = 0; i < 10; ++i)
        pts.push_back(Point { int16_t(60 + i * 4), int16_t(108 - i * 10) }); // A wide belly below.
    std::string poly;
    // Written as h,v, the reverse of the order in which the Point was filled.
    for (Point p : pts)
        poly += (poly.empty() ? "" : ":") + std::to_string(p.h) + "," + std::to_string(p.v);
    std::string text = "<roomdesc><spot id=1 poly=" + poly + "></spot></roomdesc>";
    ASSERT_EQ(CwImportRoomDesc(m_window, text.c_str(), nullptr), noErr);
    CwSpotRec const* spot = Room().spots;
    ASSERT_NE(spot, nullptr);
    // Fatal, because the next line reads the last kept point.
    ASSERT_EQ(spot->pointCount, 50);
    EXPECT_EQ(spot->points[49].h, pts[49].h);

    // The reference region is drawn with QuickDraw itself, through all 60 points, rather than
    // worked out by a helper that the import might share.
    platform::UniqueRgn recorded;
    {
        // The current port is put back at the end of this block, so drawing into the window does
        // not leak into the rest of the test.
        platform::PortSaver saver;
        SetPortWindowPort(m_window);
        OpenRgn();
        MoveTo(pts[0].h, pts[0].v);
        for (size_t i = 1; i < pts.size(); ++i)
            LineTo(pts[i].h, pts[i].v);
        // The outline is closed by hand back to the first point; the poly attribute does not
        // repeat that point.
        LineTo(pts[0].h, pts[0].v);
        CloseRgn(recorded);
    }
    // Two empty regions are equal, so without this check the comparison could pass for nothing.
    ASSERT_FALSE(EmptyRgn(recorded));
    EXPECT_TRUE(EqualRgn(spot->region, recorded));
    // The counter-check: the first 50 points alone must give another shape, otherwise the test
    // could not tell whether the last ten had been used.
    platform::UniqueRgn fifty;
    platform::PolygonToRgn(pts.data(), 50, fifty);
    EXPECT_FALSE(EqualRgn(spot->region, fifty));

    auto [err, bytes] = Save(nullptr);
    ASSERT_EQ(err, noErr);
    // Fifty points need 49 separators. The count works because this room has no link or script
    // that could bring in a colon of its own.
    size_t colons = 0;
    for (char c : bytes)
        colons += c == ':';
    EXPECT_EQ(colons, 49u);
}

// A spot reaching out of the room keeps its whole polygon: its bounds, and the picture place and
// title centred on them, are the polygon's, not those of the part inside the room.
TEST_F(CwRoomDescTest, ASpotOverhangingTheRoomKeepsItsWholePolygon)
{
    // The first polygon reaches past the top left corner and is centred on 0,0; the second reaches
    // past the opposite side. Clipping either to the room would move its centre.
    ASSERT_EQ(CwImportRoomDesc(m_window,
                  "<roomdesc><spot id=1 poly=-100,-50:100,-50:100,50:-100,50><state id=0></state></spot>\r"
                  "<spot id=2 poly=480,360:900,360:900,700:480,700></spot></roomdesc>",
                  nullptr),
        noErr);
    struct Case {
        uint16_t id;
        Rect bounds;
    };
    // Rect order is top, left, bottom, right, while the poly text gives h before v: -100,-50 to
    // 100,50 becomes { -50, -100, 50, 100 }.
    Case const cases[] = { { 1, { -50, -100, 50, 100 } }, { 2, { 360, 480, 700, 900 } } };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.id);
        CwSpotRec const* spot = Room().spots;
        // Searched by id, so the test does not rest on the order of the list.
        while (spot && spot->id != c.id)
            spot = spot->next;
        ASSERT_TRUE(spot && spot->region);
        Rect box;
        GetRegionBounds(spot->region, &box);
        EXPECT_EQ(box.top, c.bounds.top);
        EXPECT_EQ(box.left, c.bounds.left);
        EXPECT_EQ(box.bottom, c.bounds.bottom);
        EXPECT_EQ(box.right, c.bounds.right);
        // A region does not include its bottom and right edges, so the last pixel inside lies one
        // up and one to the left of the corner.
        Point inside = { int16_t(c.bounds.bottom - 1), int16_t(c.bounds.right - 1) };
        EXPECT_TRUE(PtInRgn(inside, spot->region));
    }
    // A 20 by 20 picture sits on the polygon's centre, the room's corner.
    Rect const place = chat::SpotPictureRect(Room().spots, Room().spots->states, Rect { 0, 0, 20, 20 });
    EXPECT_EQ(place.left, -10);
    EXPECT_EQ(place.top, -10);
}

// The index of states that picture completions look in follows the room through every import,
// clear and addition: never a state of an earlier room.
TEST_F(CwRoomDescTest, TheStateIndexFollowsTheRoom)
{
    // Two spots share id 1 and both states show a.png, which separates the lookups by id from the
    // lookup by picture.
    ASSERT_EQ(CwImportRoomDesc(m_window,
                  "<roomdesc><spot id=1><state id=2><img src=a.png></img></state></spot>"
                  "<spot id=1><state id=3><img src=a.png></img></state></spot></roomdesc>",
                  nullptr),
        noErr);
    // The pointer is kept across the imports below: they refill this room record and do not put
    // another in its place. The spots and states inside it do change.
    CwRoomRec* room = &Room();
    CwStateRec* first = room->spots->states;
    EXPECT_EQ(chat::IndexedSpot(room, 1), room->spots);
    EXPECT_EQ(chat::IndexedState(room, 1, 2), first);
    EXPECT_EQ(chat::IndexedState(room, 1, 3), nullptr) << "only the first spot of an id is looked in";
    // The lookup by picture reaches the second spot too, though a lookup by id stops at the first.
    // A finished picture must get to each state that shows it.
    ASSERT_EQ(chat::StatesShowing(room, "a.png").size(), 2u);
    EXPECT_EQ(chat::StatesShowing(room, "a.png")[0], first) << "in document order";
    // An empty name matches nothing, so states without a picture are not taken for ones waiting
    // for it.
    EXPECT_TRUE(chat::StatesShowing(room, "").empty());

    ASSERT_EQ(CwImportRoomDesc(m_window, "<roomdesc><spot id=1><state id=3><img src=a.png></img></state></spot></roomdesc>",
                  nullptr),
        noErr);
    // State 2 was freed with the old spots; an index still holding it would hand out a dangling
    // pointer.
    EXPECT_EQ(chat::IndexedState(room, 1, 2), nullptr);
    EXPECT_EQ(chat::IndexedState(room, 1, 3), room->spots->states);
    ASSERT_EQ(chat::StatesShowing(room, "a.png").size(), 1u);
    EXPECT_EQ(chat::StatesShowing(room, "a.png")[0], room->spots->states);

    // Parsing more into the room adds to what the index knows.
    ASSERT_EQ(CwInt_Parse("<roomdesc><spot id=7><state id=1></state></spot></roomdesc>", m_record), noErr);
    EXPECT_NE(chat::IndexedState(room, 7, 1), nullptr);
    // Clearing must empty the index along with the list, since the index points into what is freed
    // here.
    cwClearSpots(m_record);
    EXPECT_EQ(chat::IndexedSpot(room, 1), nullptr);
}

// Script texts go out on lines of their own and read back exactly, leading blanks and blank
// lines included (an indented Python block keeps its meaning); writing again gives the same bytes.
TEST_F(CwRoomDescTest, ScriptTextsReadBackByteForByte)
{
    // The awkward ones are those that look like the tag's own white space: texts of blanks or a
    // line feed alone, a tab at the end, and an empty script, which must come back as empty and
    // not as absent.
    char const* const scripts[] = {
        "    x = 1\n    y = 2",
        "\tif a:\n\t\tb()\n",
        "\n\nstart()",
        "  ",
        "",
        "\n",
        "tail\t",
        "end  \n\t",
        "one line",
    };
    for (char const* script : scripts) {
        SCOPED_TRACE(testing::PrintToString(std::string(script)));
        // A stand-by script is imported so that the spot has its language and a text to replace.
        // Giving these texts to the parser directly would already trim some of them.
        ASSERT_EQ(CwImportRoomDesc(m_window, "<roomdesc><spot id=1><script lang=python>x</script></spot></roomdesc>",
                      nullptr),
            noErr);
        // The spot owns its script text, which is released with DisposePtr, so the new one has to
        // come from NewPtr. The size includes the ending NUL.
        Ptr text = NewPtr(Size(std::strlen(script) + 1));
        std::memcpy(text, script, std::strlen(script) + 1);
        // The old text is released before the pointer is overwritten; otherwise nothing would hold
        // it any more and it would leak.
        DisposePtr(Room().spots->scriptText);
        Room().spots->scriptText = text;
        auto [err, bytes] = Save(nullptr);
        ASSERT_EQ(err, noErr);
        // The writer sets a CR before the text and a CR with two tabs after it. The reader takes
        // off just those: "tail\t" goes out as "\rtail\t\r\t\t" and comes back with its own tab.
        ASSERT_EQ(CwImportRoomDesc(m_window, bytes.c_str(), nullptr), noErr);
        ASSERT_TRUE(Room().spots && Room().spots->scriptText);
        EXPECT_EQ(std::string(Room().spots->scriptText), script);
        auto [err2, again] = Save(nullptr);
        ASSERT_EQ(err2, noErr);
        // Equal bytes on the second save mean that repeated saving does not pile up blank lines or
        // indentation.
        EXPECT_EQ(again, bytes);
    }
}

// Scripts as people write them: white space around the script goes, up to the writer's returns.
TEST(CwScriptBody, TheTagsOwnLinesAreDropped)
{
    // ScriptBody works on text alone, so these cases need no window and no fixture.
    struct Case {
        char const* content;
        char const* body;
    };
    // White space in front goes up to and including its first CR, or entirely when it has no CR.
    // At the end, the run of CRs and tabs is cut from its first CR, or entirely when it has none:
    // "go()\t\r\t" keeps the tab before the CR, "go()\t\t" loses both. Trailing blanks and line
    // feeds stay. Turning CR into LF is a later step, so "a\rb" is unchanged here.
    Case const cases[] = {
        { "go()", "go()" },
        { "  go()  ", "go()  " },
        { "\r\t\tgo()\r\t\t", "\t\tgo()" },
        { "\n    go()\n", "go()\n" },
        { "  \r\n  go()\r\n", "\n  go()\r\n" },
        { "go()\r\t\r", "go()" },
        { "a\rb\r\t", "a\rb" },
        { "go()\t\t", "go()" },
        { "go()\t\r\t", "go()\t" },
        { "\r\t", "" },
        { "", "" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(chat::ScriptBody(c.content, std::strlen(c.content)), c.body) << testing::PrintToString(std::string(c.content));
}

TEST_F(CwRoomDescTest, TheWriterWritesTheseBytes)
{
    // The attributes are deliberately in another order than the writer's, and spot 2 says lock
    // without nomove, so the expected bytes show the writer's own order and habits and not an echo
    // of the input.
    char const* text
        = "<roomdesc background=rooms/hall.png>\r"
          "<spot id=2 poly=0,0:100,0:100,50 pasg=http://w/x.rmd trgt=4 title=\"Big door\" lock global>\r"
          "<script lang=python title=door>say(1)\rsay(2)\r</script>\r"
          "<state id=0 livedata toggle increment decrement global lock val=3 pause=30 trgt=5>\r"
          "<setprop id=123456789ABCDEF00F0F0F0F00000001C0FFEE00></setprop>\r"
          "<img src=d0.png desc=closed xoffst=2 yoffst=-1></img>\r<sound src=creak.wav></sound>\r"
          "<roomlight val=50></roomlight>\r</state>\r"
          "<state id=1>\r</state>\r</spot>\r"
          "<spot pasg=7 saveprop></spot>\r</roomdesc>\r";
    ASSERT_EQ(CwImportRoomDesc(m_window, text, nullptr), noErr);
    // The spot's lock brings nomove with it, the link and the script title get quotes without
    // needing them, CRs inside the script are now LFs, and the prop id goes out scrambled behind a
    // '#'. The last spot has no id, so none is written, and no points, so it gets poly=0,0; a
    // state writes its id even when it is 0.
    std::string const expected
        = "<roomdesc background=rooms/hall.png width=640 height=480>\r"
          "\t<spot id=2 poly=0,0:100,0:100,50 pasg=\"http://w/x.rmd\" trgt=4 title=\"Big door\" nomove lock global>"
          "\r\t\t<script lang=python title=\"door\">\rsay(1)\nsay(2)\r\t\t</script>"
          "\r\t\t<state id=0 trgt=5 livedata toggle increment decrement global lock val=3 pause=30>\r"
          "\t\t\t<setprop id=#1D494C1C590D0858337EEAA73C71E5AAFC8E38A8></setprop>\r"
          "\t\t\t<img src=d0.png desc=closed xoffst=2 yoffst=-1></img>\r"
          "\t\t\t<sound src=creak.wav></sound>\r"
          "\t\t\t<roomlight val=50></roomlight>\r"
          "\t\t</state>"
          "\r\t\t<state id=1>\r\t\t</state>"
          "\r\t</spot>\r"
          "\t<spot poly=0,0 pasg=7 saveprop></spot>\r"
          "</roomdesc>\r";
    // The size in the output comes from this record, not from the room.
    PrCl_CreateRmRec create {};
    create.width = 640;
    create.height = 480;
    // The old file is longer than the new text, so any of the x's left at the end would show that
    // the file was not cut to its new length.
    auto [err, bytes] = Save(&create, std::string(5000, 'x'));
    EXPECT_EQ(err, noErr);
    EXPECT_EQ(bytes, expected);

    // Without a create record no size is written.
    auto [err2, bytes2] = Save(nullptr);
    EXPECT_EQ(err2, noErr);
    // 37 is the length of this first line with its CR. The '>' straight after the background shows
    // that width and height are absent.
    EXPECT_EQ(bytes2.substr(0, 37), "<roomdesc background=rooms/hall.png>\r");
}

TEST_F(CwRoomDescTest, WhatIsWrittenReadsBackTheSame)
{
    // Values holding blanks, '=' and '>' need quotes to survive, and the negative state id and
    // light need their sign. One prop id is written already scrambled, to go through both
    // directions.
    char const* text
        = "<roomdesc background=\"my room.png\">\r"
          "<spot id=1 poly=5,5:40,5:40,30:5,30 title=\"A > B = C\" pasg=\"http://h/a b\" toggle increment decrement "
          "closable nomove>\r<script lang=\"py thon\">x = 1\r</script>\r"
          "<state id=-2 trgt=3 val=7 pause=9>\r"
          "<setprop id=123456789ABCDEF00F0F0F0F00000001C0FFEE00 id=#0000000000000000000000000000000000000001>"
          "</setprop>\r<img src=\"a b.png\" desc=\"x=y\"></img>\r<sound src=\"s>t.wav\"></sound>\r</state>\r"
          "<state id=4 global livedata>\r<roomlight val=-20></roomlight>\r</state>\r</spot>\r"
          "<spot id=2 pasg=300 poly=1,1:2,2></spot>\r</roomdesc>";
    ASSERT_EQ(CwImportRoomDesc(m_window, text, nullptr), noErr);
    // Copies are taken, as the second import overwrites the room they describe.
    std::string const before = DescribeSpots(Room());
    std::string const background = Room().backgroundName;
    auto [err, bytes] = Save(nullptr);
    ASSERT_EQ(err, noErr);
    ASSERT_EQ(CwImportRoomDesc(m_window, bytes.c_str(), nullptr), noErr);
    EXPECT_EQ(DescribeSpots(Room()), before);
    EXPECT_EQ(Room().backgroundName, background);
    // Makes sure the first reading had the awkward names right; if they were lost at once, both
    // descriptions would agree and prove nothing.
    EXPECT_NE(before.find("img=a b.png|x=y|0|0 sound=s>t.wav"), std::string::npos);
}

// Embedded objects with their parameters and the ground plain are written too, so that a saved
// room keeps them.
TEST_F(CwRoomDescTest, EmbeddedObjectsAndTheGroundPlainAreWrittenAndReadBack)
{
    // The polygon is 40 by 20, and the width param of 99 must win over the 40 taken from it,
    // before and after saving.
    char const* text = "<roomdesc background=bg.png>\r"
                       "<spot id=1 poly=0,0:40,0:40,20>\r<state id=0>\r"
                       "<embed type=video/x-test src=\"clip one.mov\">\r<param name=loop val=true></param>\r"
                       "<param name=width val=99></param>\r<param name=speed val=\"2 x\"></param>\r</embed>\r"
                       "</state>\r</spot>\r"
                       "<groundplane elev=terrain.gp texture=grass.jpg></groundplane>\r</roomdesc>";
    ASSERT_EQ(CwImportRoomDesc(m_window, text, nullptr), noErr);
    // Reads the room anew at each call, so it can be used before and after the second import. It
    // follows the embed without a check, hence the ASSERTs ahead of its uses.
    auto params = [&] {
        std::string out;
        CwEmbedObjectRec const* e = Room().spots->states->embed;
        out = std::string(e->mimeType) + " " + e->src + ":";
        for (CwParamAtomRec const* p = e->params; p; p = p->next)
            out += std::string(" ") + p->name + "=" + p->value;
        return out;
    };
    ASSERT_NE(Room().spots->states->embed, nullptr);
    std::string const before = params();
    // The height of 20 comes from the polygon. Once saved, it is in the file as a param of its own
    // and must not appear twice when read back.
    EXPECT_EQ(before, "video/x-test clip one.mov: loop=true speed=2 x height=20 width=99 src=clip one.mov");
    auto [err, bytes] = Save(nullptr);
    ASSERT_EQ(err, noErr);
    EXPECT_NE(bytes.find("<groundplane elev=terrain.gp texture=grass.jpg></groundplane>\r</roomdesc>"), std::string::npos)
        << bytes;
    // An import leaves alone what a description does not mention, so without this clearing the old
    // names would still be there and the check below would pass even if the file lacked them.
    Room().groundPlainURL[0] = 0;
    Room().groundTexture[0] = 0;
    ASSERT_EQ(CwImportRoomDesc(m_window, bytes.c_str(), nullptr), noErr);
    ASSERT_NE(Room().spots->states->embed, nullptr);
    EXPECT_EQ(params(), before);
    EXPECT_STREQ(Room().groundPlainURL, "terrain.gp");
    EXPECT_STREQ(Room().groundTexture, "grass.jpg");
    auto [again, bytesAgain] = Save(nullptr);
    // The automatic params must have settled after one round, or the file would grow with each
    // save.
    EXPECT_EQ(bytesAgain, bytes);
}

// A 3-D room's objects are written as their description gave them and read back the same, in
// the same order (an object inside another comes before it), whatever the 3-D code did to them
// in between.
TEST_F(CwRoomDescTest, ObjectsAreWrittenAsTheyWereReadAndReadBackTheSame)
{
    // Covers a nested object, one without attributes, a size whose second number is not a number,
    // a negative zero and a very small value. The word cube is written twice on the inner object.
    char const* text = "<roomdesc background=bg.png>\r"
                       "<object src=\"models/big tree.obj\" texture=bark.png center=1.5,-2,300.25 scale=0.1 model>"
                       "<object cube size=2,4,6 thsize=0.5 tvsize=3 center=-0,7,1e-7 texture=wood.png cube></object>"
                       "</object>\r"
                       "<object></object>\r"
                       "<object model cube src=box.3ds center=7 size=1,x></object>\r"
                       "<groundplane elev=terrain.gp></groundplane>\r</roomdesc>";
    auto describe = [&] {
        std::ostringstream out;
        // Nine significant digits tell any two floats apart, so a value changed by one bit in
        // writing or reading shows. This is also why 0.1 prints as 0.100000001.
        out.precision(9);
        // The sign bit is printed separately, since -0 and 0 compare equal as numbers but are
        // different texts in the file.
        for (CwObjRec const* o = Room().objects; o; o = o->next)
            out << "[" << o->modelURL << "|" << o->textureName << "|" << int(o->descKind) << "|" << o->descCentre.x
                << "," << o->descCentre.y << "," << o->descCentre.z << (std::signbit(o->descCentre.x) ? "-" : "+")
                << "|" << o->descSize.x << "," << o->descSize.y << "," << o->descSize.z << "|" << o->descTiles[0]
                << "," << o->descTiles[1] << "|" << o->scale << "|" << o->box.min.x << "," << o->box.max.z << "]";
        return out.str();
    };
    ASSERT_EQ(CwImportRoomDesc(m_window, text, nullptr), noErr);
    std::string const before = describe();
    // The inner object stands first. Kind 1 is the cube, 2 the model, 0 an object with neither
    // word; "model cube" gives 2. size=1,x gives 1,0,0, and tiles not written are 1,1. The cube's
    // size of 2,4,6 gives a box from -1 in x and up to 3 in z, while the others keep an empty box.
    EXPECT_EQ(before,
        "[|wood.png|1|-0,7,1.00000001e-07-|2,4,6|0.5,3|1|-1,3]"
        "[models/big tree.obj|bark.png|2|1.5,-2,300.25+|0,0,0|1,1|0.100000001|0,0]"
        "[||0|0,0,0+|0,0,0|1,1|1|0,0]"
        "[box.3ds||2|7,0,0+|1,0,0|1,1|1|0,0]");
    // The ground lifts objects and a model's reading gives it a box: the description stays.
    for (CwObjRec* o = Room().objects; o; o = o->next) {
        // The writer has to work from the desc fields: taking the position or box as they are now
        // would put these changes into the file.
        o->position.y += 10;
        o->box.max.z += 1;
    }
    auto [err, bytes] = Save(nullptr);
    ASSERT_EQ(err, noErr);
    // The outer object is closed before the next begins: nesting is not written, and the order of
    // the list stands in for it.
    EXPECT_NE(bytes.find("<object src=\"models/big tree.obj\" texture=bark.png center=1.5,-2,300.25 scale=0.100000001 "
                         "model></object>\r"),
        std::string::npos)
        << bytes;
    // The objects are freed first so that the list holds just those of the saved file when it is
    // compared.
    chat::FreeRoomObjects((*m_record)->room);
    ASSERT_EQ(CwImportRoomDesc(m_window, bytes.c_str(), nullptr), noErr);
    EXPECT_EQ(describe(), before);
    auto [again, bytesAgain] = Save(nullptr);
    EXPECT_EQ(bytesAgain, bytes);

    // A name that could not be read back refuses the whole room.
    std::strcpy(Room().objects->textureName, "a \"b\"");
    EXPECT_EQ(Save(nullptr).first, paramErr);
}

TEST_F(CwRoomDescTest, NamesThatCannotBeWrittenAreRefusedAndTheFileKept)
{
    // The reader never makes most of these names; the room editor can.
    struct Refused {
        char const* name;
        // Changes the finished room directly, as these names would not come out of a parse.
        std::function<void(CwRoomRec&)> edit;
    };
    Refused const cases[] = {
        { "a quote in a title", [](CwRoomRec& r) { std::strcpy(r.spots->title, "a\"b"); } },
        { "a quote in a link", [](CwRoomRec& r) { std::strcpy(r.spots->linkURL, "http://x/\""); } },
        { "a quote in a script title", [](CwRoomRec& r) { std::strcpy(r.spots->scriptTitle, "t\""); } },
        { "a quote in a background that needs quotes", [](CwRoomRec& r) { std::strcpy(r.backgroundName, "a \"b"); } },
        { "a picture name beginning with a quote", [](CwRoomRec& r) { std::strcpy(r.spots->states->pictureURL, "\"p"); } },
        { "a quote in a description that needs quotes",
            [](CwRoomRec& r) { std::strcpy(r.spots->states->pictureDesc, "a=\"b"); } },
        { "a quote in a sound name that needs quotes", [](CwRoomRec& r) { std::strcpy(r.spots->states->soundURL, "s >\""); } },
        { "a quote in a language that needs quotes", [](CwRoomRec& r) { std::strcpy(r.spots->scriptLang, "p y\""); } },
        { "a script holding its close tag",
            [](CwRoomRec& r) {
                // The array includes its ending NUL, so sizeof covers the whole text. Written out,
                // the close tag in the middle would end the script early when read back.
                char const script[] = "if a</script>b";
                Ptr p = NewPtr(sizeof script);
                std::memcpy(p, script, sizeof script);
                DisposePtr(r.spots->scriptText);
                r.spots->scriptText = p;
            } },
    };
    for (Refused const& c : cases) {
        SCOPED_TRACE(c.name);
        // The room is read afresh for each case, so that the fault of the case before is gone and
        // the refusal can be put down to this edit.
        ASSERT_EQ(CwImportRoomDesc(m_window,
                      "<roomdesc background=b><spot id=1><script lang=py>x</script>\r<state id=1>\r"
                      "<img src=p.png desc=d></img>\r<sound src=s.wav></sound>\r</state>\r</spot></roomdesc>",
                      nullptr),
            noErr);
        c.edit(Room());
        auto [err, bytes] = Save(nullptr, "kept");
        EXPECT_EQ(err, paramErr);
        // The old contents survive, so the names have to be checked before the file is touched. A
        // check made while writing would leave half a room behind.
        EXPECT_EQ(bytes, "kept");
    }
    // A quote in a name written bare is fine when nothing needs quoting.
    ASSERT_EQ(CwImportRoomDesc(m_window, "<roomdesc background=a\"b></roomdesc>", nullptr), noErr);
    auto [err, bytes] = Save(nullptr);
    EXPECT_EQ(err, noErr);
    EXPECT_EQ(bytes, "<roomdesc background=a\"b>\r</roomdesc>\r");
}

TEST_F(CwRoomDescTest, TheFirstFailedWriteEndsTheOutput)
{
    ASSERT_EQ(CwImportRoomDesc(m_window, "<roomdesc background=b><spot id=1></spot>\r<spot id=2></spot></roomdesc>",
                  nullptr),
        noErr);
    std::string out;
    int pieces = 0;
    // The writer hands its output over in pieces through this callback, so a full disk can be
    // imitated at a chosen point without a file.
    OSErr err = chat::WriteRoomDesc(Room(), nullptr, [&](std::string_view piece) -> OSErr {
        if (++pieces == 4)
            return dskFulErr;
        out += piece;
        return noErr;
    });
    EXPECT_EQ(err, dskFulErr);
    // The three accepted pieces and nothing of the fourth.
    EXPECT_EQ(out, "<roomdesc background=b>\r\t<spot");
    // The count is still 4, so the writer did not call again after the error, though spots were
    // left to write.
    EXPECT_EQ(pieces, 4);
}

TEST_F(CwRoomDescTest, CompressedDescriptionsUnderAnyName)
{
    std::string const text = "<roomdesc background=z.png><spot id=3></spot></roomdesc>\r";
    // Builds a file: "rmz ", the unpacked length in four bytes, then a zlib stream. The default
    // "\x01" means the real stream; an empty string could not play that part, since one case needs
    // an empty stream.
    auto rmz = [&](uint32_t declared, std::string const& packedOverride = "\x01") {
        // The largest size compress could need; n then becomes the size really used, and the
        // buffer is cut to it.
        uLongf n = compressBound(uLong(text.size()));
        std::string packed(n, 0);
        EXPECT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<Bytef const*>(text.data()),
                      uLong(text.size())),
            Z_OK);
        packed.resize(n);
        if (packedOverride != "\x01")
            packed = packedOverride;
        std::string file = "rmz ";
        // High byte first, whatever the byte order of the machine. The cast keeps the low eight
        // bits of each shifted value.
        for (int shift = 24; shift >= 0; shift -= 8)
            file += char(declared >> shift);
        return file + packed;
    };
    uint32_t const length = uint32_t(text.size());
    std::string const good = rmz(length);

    // A compressed file named like a plain one reads as text.
    FSSpec spec = File("room.rmd", good);
    Handle h = nullptr;
    ASSERT_EQ(CwReadRoomDescFile(&spec, &h), noErr);
    ASSERT_NE(h, nullptr);
    // One byte more than the text, for the NUL that lets the contents be passed on as a C string,
    // as is done below.
    EXPECT_EQ(GetHandleSize(h), Size(text.size() + 1));
    EXPECT_EQ(std::string(*h), text);
    ASSERT_EQ(CwImportRoomDesc(m_window, *h, nullptr), noErr);
    // The handle belongs to the caller after a successful read.
    DisposeHandle(h);
    EXPECT_EQ(DescribeSpots(Room()), "spot id=3");

    // A plain file under a compressed name is its own text.
    FSSpec plain = File("room.rmz", text);
    // The first bytes of the file decide how it is read, not the ending of its name.
    ASSERT_EQ(CwReadRoomDescFile(&plain, &h), noErr);
    EXPECT_EQ(std::string(*h), text);
    DisposeHandle(h);

    struct Bad {
        char const* name;
        std::string bytes;
    };
    // The first case gives its length explicitly because the bytes contain NULs, which would
    // otherwise end the string early. The last two declare far more than so short a stream can
    // unpack to, deflate gaining about a thousand to one at best, so they can be refused without
    // reserving 20 MB or 4 GB.
    Bad const bad[] = {
        { "shorter than its header", std::string("rmz \0\0", 6) },
        { "declared longer than it holds", rmz(length + 1) },
        { "declared shorter than it holds", rmz(length - 1) },
        { "a truncated stream", good.substr(0, good.size() - 6) },
        { "a damaged stream", rmz(length, "garbage bytes") },
        { "no stream", rmz(length, "") },
        { "an absurd length", rmz(0xFFFFFFF0u) },
        { "a length beyond what the stream could hold", rmz(20u << 20) },
    };
    for (Bad const& b : bad) {
        SCOPED_TRACE(b.name);
        // Starts as a value that is neither null nor a real handle, so finding null afterwards
        // proves that the call set it on failure too.
        Handle t = reinterpret_cast<Handle>(1);
        EXPECT_EQ(CwRoomDescText(b.bytes.data(), b.bytes.size(), &t), paramErr);
        EXPECT_EQ(t, nullptr);
    }
}

TEST_F(CwRoomDescTest, ImportingAgainReplacesTheSpotsAndEmptiesTheActionQueue)
{
    // The first room has a region, a prop list, an embed and a script, so the second import has
    // one of each kind of owned memory to free.
    ASSERT_EQ(CwImportRoomDesc(m_window,
                  "<roomdesc><spot id=1 poly=0,0:9,0:9,9><state id=1>\r<setprop id=1></setprop>\r<embed src=a type=b>"
                  "</embed>\r</state>\r<script>x</script></spot>\r<spot id=2></spot></roomdesc>",
                  nullptr),
        noErr);
    (*m_record)->actionCount = 5;
    // Points into the list about to be freed. Left as it is, it would lead the next user of it to
    // released memory.
    Room().editedSpot = Room().spots;
    CwRoomRec** out = nullptr;
    ASSERT_EQ(CwImportRoomDesc(m_window, "<roomdesc><spot id=3></spot></roomdesc>", &out), noErr);
    // The caller gets the window's own room handle, not a copy, and so must not dispose of it.
    EXPECT_EQ(out, (*m_record)->room);
    EXPECT_EQ(DescribeSpots(Room()), "spot id=3");
    EXPECT_EQ((*m_record)->actionCount, 0);
    EXPECT_EQ(Room().editedSpot, nullptr);
    // Whatever the first import made is freed (the leak checker of the test build sees it).
}

TEST_F(CwRoomDescTest, UnknownElementsAreLoggedAndParsingGoesOn)
{
    ASSERT_EQ(CwActive(), m_window); // It receives the parser's reports.
    ASSERT_EQ(CwImportRoomDesc(m_window,
                  "<roomdesc><spot id=1></spot>\r<door a=1>x</door>\r<spot id=2><wall></spot>\r</roomdesc>", nullptr),
        noErr);
    // An unknown element with a close tag is reported whole, its content included.
    EXPECT_TRUE(Logged(m_window, "*** <door a=1>x</door>"));
    // The wall has no close tag, so its start tag is all that is reported, and the spot around it
    // still ends where it should.
    EXPECT_TRUE(Logged(m_window, "*** <wall>"));
    EXPECT_EQ(DescribeSpots(Room()), "spot id=1; spot id=2");
}

// Descriptions from servers we do not control: each ends in a clean result, and what was read
// before the fault stays.
TEST_F(CwRoomDescTest, BadDescriptionsEndCleanly)
{
    // A long list at one level, to show that the number of siblings does not count as depth:
    // recursing once per sibling would use up the stack.
    std::string manySpots = "<roomdesc>";
    for (int i = 1; i <= 20000; ++i)
        manySpots += "<spot id=" + std::to_string(i) + "></spot>\r";
    std::string manyProps = "<roomdesc><spot><state id=1>\r<setprop";
    for (int i = 0; i < 1000; ++i)
        manyProps += " id=" + std::to_string(i);
    manyProps += "></setprop>\r</state>\r</spot>";
    // The opposite shape, 100000 levels and no close tags. It has to stop at a depth limit with an
    // error before the stack runs out.
    std::string deep = "<roomdesc>";
    for (int i = 0; i < 100000; ++i)
        deep += "<object>";
    std::string manyParams = "<roomdesc><spot><state id=1>\r<embed src=a type=b>";
    // The names repeat after 5000, so each is written four times with different values. This tries
    // both the length of the list and the search for a name already present.
    for (int i = 0; i < 20000; ++i)
        manyParams += "<param name=p" + std::to_string(i % 5000) + " val=" + std::to_string(i) + "></param>";
    manyParams += "</embed>\r</state>\r</spot>";

    // A zig-zag between far rows: each row of it holds a span per edge.
    std::string farPoly;
    // h runs from -800 to 780 in steps of 20, while v swings between 32000 and -32000, close to
    // the limits of 16 bits.
    for (int i = 0; i < 80; ++i)
        farPoly += (i ? ":" : "") + std::to_string(i * 20 - 800) + "," + (i % 2 ? "-32000" : "32000");

    struct Bad {
        char const* name;
        std::string text;
        // Some cases end in noErr: bad input does not have to be an error, as long as the room
        // comes out as described by the check.
        OSErr result;
        std::function<void(CwRoomRec const&)> check;
    };
    Bad const cases[] = {
        { "no roomdesc element", "roomdesc <spot id=1></spot>", fnfErr,
            [](CwRoomRec const& r) { EXPECT_EQ(r.spots, nullptr); } },
        // A parser error ends the parse before the element it is in is applied.
        { "a script without its close tag", "<roomdesc><spot id=1></spot>\r<spot id=2><script>abc", kXmlUnterminated,
            [](CwRoomRec const& r) { EXPECT_EQ(r.spots, nullptr); } },
        { "text ending inside a start tag", "<roomdesc></roomdesc>\r<spot id=1></spot>\r<spot id=2 title=\"abc",
            kXmlUnterminated, [](CwRoomRec const& r) { EXPECT_EQ(DescribeSpots(r), "spot id=1"); } },
        { "a missing close tag at the end", "<roomdesc><spot id=1><state id=4>", noErr,
            [](CwRoomRec const& r) { EXPECT_EQ(DescribeSpots(r), "spot id=1 hi=4{state id=4}"); } },
        { "over-long values are cut",
            "<roomdesc background=" + std::string(3000, 'b') + "><spot title=\"" + std::string(3000, 't') + "\" pasg="
                + std::string(3000, 'u') + "><script lang=" + std::string(100, 'l') + ">s</script></spot></roomdesc>",
            noErr,
            [](CwRoomRec const& r) {
                // Compared as a string, so the cut value must also end in a NUL at the right
                // place.
                EXPECT_EQ(std::string(r.backgroundName), std::string(511, 'b'));
                // A failed ASSERT leaves just this lambda; the loop outside still goes on to empty
                // the room and try the next case.
                ASSERT_NE(r.spots, nullptr);
                EXPECT_EQ(std::string(r.spots->title), std::string(255, 't'));
                EXPECT_EQ(std::string(r.spots->linkURL), std::string(511, 'u'));
                EXPECT_EQ(std::string(r.spots->scriptLang), std::string(32, 'l'));
            } },
        { "deep nesting", deep, kXmlTooDeep, [](CwRoomRec const& r) { EXPECT_EQ(r.spots, nullptr); } },
        { "a long flat list of spots", manySpots, noErr,
            [](CwRoomRec const& r) {
                // Counts and finds the last spot in one walk; the ids at both ends then show that
                // none was dropped and the order kept.
                int n = 0;
                CwSpotRec const* last = nullptr;
                for (CwSpotRec const* s = r.spots; s; s = s->next, ++n)
                    last = s;
                EXPECT_EQ(n, 20000);
                EXPECT_EQ(r.spots->id, 1);
                EXPECT_EQ(last->id, 20000);
            } },
        { "a long prop list is bounded", manyProps, noErr,
            [](CwRoomRec const& r) {
                ASSERT_NE(r.spots, nullptr);
                ASSERT_NE(r.spots->states, nullptr);
                EXPECT_EQ(r.spots->states->propCount, kCwMaxStateProps);
                // The ids are read as hex, so id=63 gives 0x63. Finding it at index 63 shows that
                // the list keeps the first ids and drops the later ones, though children and
                // attributes may be met in another order.
                EXPECT_EQ(r.spots->states->props[63].creator[0], 0x63u); // "63" in document order.
            } },
        { "a polygon reaching far outside the room", "<roomdesc><spot poly=" + farPoly + "></spot></roomdesc>", noErr,
            [](CwRoomRec const& r) {
                ASSERT_NE(r.spots, nullptr);
                // The list of points is held to 50 here as well, though the polygon has 80.
                EXPECT_EQ(r.spots->pointCount, 50);
                Rect bounds;
                GetRegionBounds(r.spots->region, &bounds);
                // Cut no nearer than the room's own size beyond the room (750 by 384 here).
                EXPECT_FALSE(EmptyRgn(r.spots->region));
                // The cut lies one room size outside the room: -384 above, -750 to the left and
                // 384 + 384 = 768 below. The polygon's right edge, near 780, is inside the limit
                // of 1500 and so is not cut.
                EXPECT_EQ(bounds.top, -384);
                EXPECT_EQ(bounds.left, -750);
                EXPECT_EQ(bounds.bottom, 2 * 384);
                EXPECT_GT(bounds.right, 750 + 2) << "its own right edge, in reach";
            } },
        { "many params", manyParams, noErr,
            [](CwRoomRec const& r) {
                ASSERT_NE(r.spots, nullptr);
                // The 5000 different names, and height, width and src, which no param replaced.
                EXPECT_EQ(r.spots->states->embed->paramCount, 5003u);
            } },
    };
    for (Bad const& c : cases) {
        SCOPED_TRACE(c.name);
        // Not fatal, so that the room can still be inspected after an unexpected result.
        EXPECT_EQ(CwImportRoomDesc(m_window, c.text.c_str(), nullptr), c.result);
        // Run before the room is emptied below, since it looks at what the bad text left there.
        c.check(Room());
        (void)CwImportRoomDesc(m_window, "<roomdesc></roomdesc>", nullptr); // Ignored: empties the room.
    }
}

}
