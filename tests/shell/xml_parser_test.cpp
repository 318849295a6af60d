// The table-driven mark-up parser: mark-up in, record trees out (drawn as text), with the close-tag
// rule, last-first lists, skipped unknown elements and every bad input ending in a clean result.

#include "shell/xml_parser.h"

#include "platform/mac_errors.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// The number after a name is 1 for an element that holds others and 0 for one that holds text. A
// record's index is a position in this table, so Draw depends on the order. Tests that pass a
// count of 2 leave bag out.
XML_CmndTokens const kElements[] = { { "box", 1 }, { "leaf", 0 }, { "bag", 1 } };
// Rows have a fixed width of kXmlNameSize. The calls below pass the count as a plain 3, so a new
// name here needs those calls changed too.
char const kParms[][kXmlNameSize] = { "a", "b", "c" };

// Report is a plain function with no context argument, so what it receives has to be gathered in a
// global.
std::vector<std::string> g_reports;

// Formats into a fixed buffer, and vsnprintf cuts anything past 1023 characters. That leaves room
// for the longest report expected below, 499 characters.
void Report(char const* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_reports.push_back(text);
}

// name(index=value,...)'text'{children}, siblings separated by blanks, all in list order.
std::string Draw(XML_CmndRec const* c)
{
    std::string out;
    for (; c; c = c->next) {
        // Still empty before the first sibling, so the blank goes between siblings and not in
        // front of them.
        if (!out.empty())
            out += ' ';
        out += kElements[c->index].name;
        out += '(';
        for (XML_ParmRec const* p = c->parms; p; p = p->next) {
            // A negative index marks an attribute whose name is not in kParms. It has to be tested
            // before the lookup and is drawn as a question mark.
            out += p->index < 0 ? std::string("?") : kParms[p->index];
            out += '=';
            out += p->value;
            if (p->next)
                out += ',';
        }
        out += ")'" + std::string(c->text) + "'";
        // Recursion goes down the children while the loop walks the siblings, so stack use grows
        // with nesting and not with the length of a list.
        if (c->children)
            out += '{' + Draw(c->children) + '}';
    }
    return out;
}

struct Parsed {
    int32_t result;
    std::string tree;
    long rest; // Offset of the cursor after the call; -1 for a null cursor.
};

Parsed Parse(std::string const& text, bool indexed = true)
{
    char const* cursor = text.c_str();
    XML_CmndRec* out = nullptr;
    shell::XmlCloseTagIndex index(text.c_str());
    int32_t result = XML_ParseCommand(&cursor, &out, uint16_t(std::size(kElements)), kElements, 3, kParms, Report,
        indexed ? &index : nullptr);
    // Drawn whatever the result, so a test can see the part of a tree built before an error; a
    // null record draws as an empty string. The drawing must come before XML_DisposeCommand, as it
    // reads the records.
    Parsed p { result, Draw(out), cursor ? long(cursor - text.c_str()) : -1 };
    XML_DisposeCommand(out);
    return p;
}

struct Case {
    char const* name;
    std::string text;
    int32_t result;
    std::string tree;
};

class XmlParserTest : public ::testing::Test {
protected:
    void SetUp() override { g_reports.clear(); }
};

TEST_F(XmlParserTest, ElementsAttributesAndText)
{
    // Expected trees show both lists reversed: a=1 then a=2 is drawn as a=2,a=1. In a=x=y the
    // value x ends at the second equals sign, and the remaining =y becomes an attribute with an
    // unknown name. The row with a tab gives an empty tree although a good leaf follows, because
    // one call deals with one top-level element, even when that element is skipped.
    Case const cases[] = {
        { "empty leaf", "<leaf></leaf>", noErr, "leaf()''" },
        { "leaf text after skipped blanks", "<leaf>\r\t x y </leaf>", noErr, "leaf()'x y '" },
        { "three attributes come back last-first", "<leaf a=\"q v\" b=w c></leaf>", noErr, "leaf(c=,b=w,a=q v)''" },
        { "a repeated attribute keeps both, first occurrence last", "<leaf a=1 a=2></leaf>", noErr, "leaf(a=2,a=1)''" },
        { "unknown attribute names are kept as -1", "<leaf zz=1 A=2></leaf>", noErr, "leaf(?=2,?=1)''" },
        { "a blank after = ends the value", "<leaf a= b=3></leaf>", noErr, "leaf(b=3,a=)''" },
        { "an unquoted value stops at =", "<leaf a=x=y></leaf>", noErr, "leaf(?=y,a=x)''" },
        { "blanks around =", "<leaf a =\"1\"\t b></leaf>", noErr, "leaf(b=,a=1)''" },
        { "two children come back in reverse", "<box><leaf>1</leaf><leaf>2</leaf></box>", noErr,
            "box()''{leaf()'2' leaf()'1'}" },
        { "a container's text runs to its first child", "<box> hi <leaf></leaf></box>", noErr, "box()'hi '{leaf()''}" },
        { "a container nested in a container", "<box a=1><box><leaf>z</leaf></box>\r</box>", noErr,
            "box(a=1)''{box()''{leaf()'z'}}" },
        { "an unknown child is skipped", "<box><zz>q</zz><leaf>1</leaf></box>", noErr, "box()''{leaf()'1'}" },
        { "a tab ends no element name", "<leaf\ta=1></leaf><leaf>2</leaf>", noErr, "" },
        { "leaf text may hold other tags' close tags", "<leaf></box>x</leaf>", noErr, "leaf()'</box>x'" },
        { "text ends inside the name", "<leaf", kXmlUnterminated, "" },
        { "text ends inside the attributes", "<leaf a=1 b", kXmlUnterminated, "" },
        { "a quote never closed", "<leaf a=\"x></leaf>", kXmlUnterminated, "" },
        { "a text element without its close tag", "<leaf>abc</lea", kXmlUnterminated, "" },
        { "an unknown element the text ends inside", "<zz abc", kXmlUnterminated, "" },
        { "a child's error ends its container", "<box><leaf>1</leaf><leaf>2", kXmlUnterminated, "box()''{leaf()'1'}" },
        { "no element", "  text only ", kXmlNoElement, "" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The error rows compare the tree as well: a container whose second child is cut off still
        // returns its first child along with the error.
        Parsed p = Parse(c.text);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.tree, c.tree);
    }
}

// Where a container ends, whatever white space stands between the tags (or none).
TEST_F(XmlParserTest, AContainerEndsAtItsOwnCloseTag)
{
    struct EndCase {
        char const* name;
        std::string text;
        std::string tree;
        long rest;
        std::vector<std::string> reports;
    };
    // The leaf holding 2 follows the inner box in the mark-up, so in the last-first list it is
    // drawn before it.
    std::string const nested = "box()''{leaf()'2' box()''{leaf()'1'}}";
    // The offsets are counted by hand. In the first row two start tags take 10 bytes, a leaf 14, a
    // close tag 6, the CR 1, the second leaf 14 and the last close tag 6, which makes 51: the
    // cursor stops on the final CR. In the row with the missing close tag, 10 + 14 + 6 = 30 shows
    // that one </box> ends both bag and box.
    EndCase const cases[] = {
        { "CR after each close tag", "<box><box><leaf>1</leaf></box>\r<leaf>2</leaf></box>\r", nested, 51, {} },
        { "no white space at all", "<box><box><leaf>1</leaf></box><leaf>2</leaf></box><leaf>", nested, 50, {} },
        { "indented with LF, tabs and blanks", "<box>\n\t<box> <leaf>1</leaf> </box>\n\t<leaf>2</leaf>\n</box>",
            nested, 57, {} },
        { "a blank inside the close tag", "<box><box><leaf>1</leaf></box ><leaf>2</leaf></box\t>", nested, 52, {} },
        { "a run of close tags ends one container each",
            "<box><box><box><leaf>1</leaf></box></box><leaf>2</leaf></box>",
            "box()''{leaf()'2' box()''{box()''{leaf()'1'}}}", 61, {} },
        { "siblings after close tags stay siblings", "<box><bag></bag><bag></bag><bag><leaf>3</leaf></bag></box>",
            "box()''{bag()''{leaf()'3'} bag()'' bag()''}", 58, {} },
        { "a missing close tag costs only its own container",
            "<box><bag><leaf>1</leaf></box><leaf>2</leaf>", "box()''{bag()''{leaf()'1'}}", 30, {} },
        { "a close tag naming nothing open ends the container and is reported",
            "<box><leaf>1</leaf></whatever><leaf>2</leaf>", "box()''{leaf()'1'}", 30, { "</whatever>" } },
        { "a text element's close tag written twice is passed over and reported",
            "<box><leaf>1</leaf></leaf><leaf>2</leaf></box>", "box()''{leaf()'2' leaf()'1'}", 46, { "</leaf>" } },
        { "and so it is without white space or with line breaks",
            "<box>\r<leaf>1</leaf>\r</leaf>\r<bag></bag>\r</box>", "box()''{bag()'' leaf()'1'}", 47, { "</leaf>" } },
        { "a container ends with the text", "<box><leaf>1</leaf>", "box()''{leaf()'1'}", 19, {} },
        { "a container ends inside a close tag at the end", "<box><leaf>1</leaf></bo", "box()''{leaf()'1'}", 23, {} },
    };
    for (EndCase const& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, so the reports of the previous row have to be
        // dropped here.
        g_reports.clear();
        Parsed p = Parse(c.text);
        EXPECT_EQ(p.result, noErr);
        EXPECT_EQ(p.tree, c.tree);
        EXPECT_EQ(p.rest, c.rest);
        EXPECT_EQ(g_reports, c.reports);
    }
}

// The white space after a start tag is not part of the text, but stays just before it.
TEST_F(XmlParserTest, TheWhiteSpaceAfterTheStartTagIsKeptBeforeTheText)
{
    struct LeadCase {
        std::string text;
        std::string lead;
        std::string body;
    };
    // When there is nothing but white space, all of it counts as lead and the body is empty. A
    // container follows the same rule as a text element.
    LeadCase const cases[] = {
        { "<leaf>\r\t x y </leaf>", "\r\t ", "x y " },
        { "<leaf>x</leaf>", "", "x" },
        { "<leaf>\n\n</leaf>", "\n\n", "" },
        { "<box>\r <leaf></leaf></box>", "\r ", "" },
    };
    for (LeadCase const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        char const* cursor = c.text.c_str();
        XML_CmndRec* out = nullptr;
        // The index argument is left out here, so this also covers the default. The checks are
        // fatal because the lines below read through out.
        ASSERT_EQ(XML_ParseCommand(&cursor, &out, 3, kElements, 3, kParms, Report), noErr);
        ASSERT_NE(out, nullptr);
        // lead is a count of bytes, and those bytes lie directly in front of text in the same
        // buffer. Both strings are built from counts rather than up to a zero byte, so length is
        // tested too.
        EXPECT_EQ(std::string(out->text - out->lead, out->lead), c.lead);
        EXPECT_EQ(std::string(out->text, out->length), c.body);
        XML_DisposeCommand(out);
    }
}

TEST_F(XmlParserTest, CursorMovesPastTheElementAndSkippedOnes)
{
    std::string const text = "junk <leaf>x</leaf>\r<box></box>\r\n<zz>skip <leaf></leaf></zz> <leaf>y</leaf>";
    char const* cursor = text.c_str();
    std::vector<std::string> trees;
    // Built once over the whole text and used for every call, while the cursor moves on through
    // that same text.
    shell::XmlCloseTagIndex index(text.c_str());
    // Five calls are expected; the limit of six keeps the loop finite should the cursor stop
    // advancing.
    for (int i = 0; i < 6 && cursor; ++i) {
        XML_CmndRec* out = nullptr;
        int32_t err = XML_ParseCommand(&cursor, &out, 2, kElements, 3, kParms, Report, &index);
        trees.push_back(std::to_string(err) + ":" + Draw(out));
        XML_DisposeCommand(out);
        if (err != noErr)
            break;
    }
    // The third entry is the skipped zz: success, but no record. The last is the call that finds
    // no further element after the final leaf.
    std::vector<std::string> const expected = { "0:leaf()'x'", "0:box()''", "0:", "0:leaf()'y'", "-1:" };
    EXPECT_EQ(trees, expected);
    ASSERT_EQ(g_reports.size(), 1u);
    // The leaf inside zz is passed over with it, so it neither appears among the trees nor gets a
    // report of its own.
    EXPECT_EQ(g_reports[0], "<zz>skip <leaf></leaf></zz>");
}

TEST_F(XmlParserTest, UnknownElementsSkipToTheirCloseTagOrTheNextTagEnd)
{
    struct Skip {
        char const* name;
        std::string text;
        long rest;
        std::string report;
    };
    std::string const longName(40, 'n');
    // After a skip the cursor stands on the next opening bracket, not right behind the skipped
    // part. In the first row the element ends at 18 and the 3 after it is passed, giving 19. In
    // the second the start tag ends at 6, and after the 1 the bracket of </yy> is at 7. In the
    // last row 4 + 600 + 5 = 609: cutting the report does not shorten the skip.
    Skip const cases[] = {
        { "to its own close tag", "<zz a>1</yy>2</zz>3<leaf>", 19, "<zz a>1</yy>2</zz>" },
        { "past the next > without one", "<zz a>1</yy><leaf>", 7, "<zz a>" },
        { "the last element leaves no cursor", "<zz></zz>  ", -1, "<zz></zz>" },
        { "a name longer than any table holds has no close tag", "<" + longName + ">x</" + longName + "><leaf>",
            long(longName.size()) + 3, "<" + longName + ">" },
        { "the report is cut at 499 characters", "<zz>" + std::string(600, 'q') + "</zz><leaf>", 609,
            "<zz>" + std::string(495, 'q') },
    };
    for (Skip const& c : cases) {
        SCOPED_TRACE(c.name);
        g_reports.clear();
        Parsed p = Parse(c.text);
        EXPECT_EQ(p.result, noErr);
        EXPECT_EQ(p.tree, "");
        EXPECT_EQ(p.rest, c.rest);
        ASSERT_EQ(g_reports.size(), 1u);
        EXPECT_EQ(g_reports[0], c.report);
    }
    // Without a report procedure the element is skipped all the same.
    char const* text = "<zz></zz><leaf>";
    char const* cursor = text;
    XML_CmndRec* out = nullptr;
    EXPECT_EQ(XML_ParseCommand(&cursor, &out, 2, kElements, 3, kParms, nullptr), noErr);
    // The skipped element is 9 characters long and the next tag follows at once.
    EXPECT_EQ(cursor, text + 9);
}

TEST_F(XmlParserTest, NamesAndValuesAreBounded)
{
    std::string const longValue(2000, 'v');
    // One long value is quoted and the other is not, and both must be cut to the same size. The
    // attributes behind them still have to be read properly, so the cut part may not spill into
    // the next name. The name of 33 letters must come out as unknown, not shortened to a match.
    Parsed p = Parse("<leaf a=\"" + longValue + "\" " + std::string(33, 'a') + "=1 b=" + longValue + "></leaf>");
    ASSERT_EQ(p.result, noErr);
    std::string const kept(kXmlValueSize - 1, 'v');
    EXPECT_EQ(p.tree, "leaf(b=" + kept + ",?=1,a=" + kept + ")''");
}

TEST_F(XmlParserTest, NestingIsCapped)
{
    // The boxes are left open on purpose: a container may end with the text, so this alone is no
    // error and depth is what decides the result.
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += "<box>";
        return s + "<leaf>deep</leaf>";
    };
    // One box fewer than the cap, plus the leaf, comes to exactly kXmlMaxDepth levels.
    Parsed ok = Parse(nested(kXmlMaxDepth - 1));
    EXPECT_EQ(ok.result, noErr);
    EXPECT_NE(ok.tree.find("leaf()'deep'"), std::string::npos);
    Parsed deep = Parse(nested(100000));
    EXPECT_EQ(deep.result, kXmlTooDeep);
    EXPECT_EQ(deep.tree.find("leaf"), std::string::npos); // What was built comes back, freed by the caller.
    EXPECT_EQ(deep.tree.substr(0, 5), "box()");
}

TEST_F(XmlParserTest, LongFlatListsAndManyUnknownElements)
{
    std::string text = "<box>";
    // Neither unknown element in a round has a close tag, so a plain search for one would run to
    // the end of the text, some 200000 times over. The index is there to spare that.
    for (int i = 0; i < 100000; ++i)
        text += "<leaf>" + std::to_string(i) + "</leaf><zz" + std::to_string(i) + "><zz>";
    text += "</box>";
    char const* cursor = text.c_str();
    XML_CmndRec* out = nullptr;
    shell::XmlCloseTagIndex index(text.c_str());
    ASSERT_EQ(XML_ParseCommand(&cursor, &out, 2, kElements, 3, kParms, nullptr, &index), noErr);
    ASSERT_NE(out, nullptr);
    int count = 0;
    XML_CmndRec const* last = nullptr;
    // Walks the list instead of calling Draw, which would build a huge string; last ends up on the
    // first leaf of the text.
    for (XML_CmndRec const* c = out->children; c; c = c->next, ++count)
        last = c;
    EXPECT_EQ(count, 100000);
    EXPECT_STREQ(out->children->text, "99999");
    EXPECT_STREQ(last->text, "0");
    XML_DisposeCommand(out);
}

// The close-tag index only makes skipping fast: with it or without it, any text parses the same.
TEST_F(XmlParserTest, TheCloseTagIndexChangesNothingButSpeed)
{
    // The fixed seed gives the same texts in every run, so a failure can be repeated.
    std::mt19937 rng(15);
    // Fragments are mixed with whole tags so that the texts range from broken syntax to properly
    // nested elements.
    char const* pieces[] = { "<", ">", "</", "/", " ", "=", "\"", "a", "b=", "leaf", "box", "zz", "\r", "x", "</zz>",
        "</leaf>", "</box>", "<zz>", "<leaf>", "<box>" };
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        int n = int(rng() % 40);
        for (int i = 0; i < n; ++i)
            text += pieces[rng() % std::size(pieces)];
        // Both cursors point into the same buffer, so their positions can be compared directly as
        // pointers.
        char const* a = text.c_str();
        char const* b = text.c_str();
        shell::XmlCloseTagIndex index(text.c_str());
        for (int call = 0; call < 20; ++call) {
            XML_CmndRec* outA = nullptr;
            XML_CmndRec* outB = nullptr;
            int32_t ra = XML_ParseCommand(&a, &outA, 2, kElements, 3, kParms, nullptr, &index);
            int32_t rb = XML_ParseCommand(&b, &outB, 2, kElements, 3, kParms, nullptr, nullptr);
            ASSERT_EQ(ra, rb) << text;
            ASSERT_EQ(Draw(outA), Draw(outB)) << text;
            ASSERT_EQ(a, b) << text;
            XML_DisposeCommand(outA);
            XML_DisposeCommand(outB);
            // Testing one side is enough, as the assertions above have shown both results and both
            // cursors equal. A null cursor means there is nothing left to parse.
            if (ra != noErr || !a)
                break;
        }
    }
}

}
