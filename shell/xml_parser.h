#pragma once
// The table-driven tag mark-up parser of room descriptions and the update notice. It looks like
// XML but is not: the caller's element table says which elements hold child elements and which
// hold text. A container ends at its own close tag, with or without white space around it. A
// close tag naming a container further out also ends every container inside that one (their own
// close tags were left out), and is then read as that container's. A text element's close tag
// between the children of a container (one written twice) is reported and passed over; any
// other close tag naming no open container ends the one being read and is reported. A container
// also ends with the text. No entities, no escapes; a quoted value runs to the next double quote.
//
// One call parses one element with everything inside it and moves the caller's cursor past it.
// Children and attributes are pushed at the head of their lists, so both run in the reverse of
// their order in the text; callers rely on that (a repeated attribute's first occurrence is the
// one applied last).
//
// Limits, so that text from a server can never overrun anything: element and attribute names
// match only up to 32 characters (a longer name is unknown, and an unknown element with a longer
// name has no close tag); attribute values keep their first 1,023 characters; elements nest at
// most kXmlMaxDepth deep.

#include "platform/mac_errors.h"

#include <cstdint>
#include <memory>
#include <string_view>

constexpr size_t kXmlNameSize = 33;      // A name of at most 32 characters and its terminator.
constexpr size_t kXmlValueSize = 1024;   // A value keeps at most 1,023 characters.
constexpr int kXmlMaxDepth = 64;
constexpr size_t kXmlReportLimit = 499;  // Characters of a skipped element given to the report.

// Results besides noErr and memFullErr (-108).
constexpr int32_t kXmlNoElement = -1;        // No "<" left: the end of the text.
// The text ends inside a start tag, or a text element has no close tag.
constexpr int32_t kXmlUnterminated = eofErr;
// Elements nest deeper than kXmlMaxDepth.
constexpr int32_t kXmlTooDeep = kErrMarkupTooDeep;

// One entry of an element table: the name and whether the element holds child elements (1) or
// text (0).
struct XML_CmndTokens {
    char name[kXmlNameSize];
    uint8_t container;
};
static_assert(sizeof(XML_CmndTokens) == 34);

// One attribute: its index in the attribute table (-1 for a name not in it) and its value, a C
// string of at most 1,023 characters (empty for a flag). Sized to its value.
struct XML_ParmRec {
    XML_ParmRec* next;
    int32_t index;
    uint32_t length;      // strlen(value)
    char const* value;    // In the same block, after the record.
};

// One element: its index in the element table, its attributes and children (both last-first)
// and its text: a text element's content up to its close tag, a container's text before its
// first child, each without the white space that follows the start tag. That white space is kept
// just before the text (its first character at text - lead), for callers whose text must read
// back exactly as it was written. Sized to its text.
struct XmlArena;
struct XML_CmndRec {
    XML_CmndRec* next;    // The next sibling (the previous one in the text).
    uint32_t reserved;    // Stays 0.
    XmlArena* arena;      // The tree's blocks; set on the element a call returns.
    XML_CmndRec* children;
    uint32_t index;
    XML_ParmRec* parms;
    uint32_t length;      // strlen(text)
    char const* text;     // In the same block, after the record.
    uint32_t lead;        // White space between the start tag's ">" and text.
};

using XML_ReportProc = void (*)(char const* format, ...);

namespace shell {

// Where the close tags of one text stand, found once when the first unknown element has to be
// skipped, so that skipping any number of unknown elements costs time linear in the text. A
// caller that parses a whole text element after element passes one index to every call.
class XmlCloseTagIndex {
public:
    explicit XmlCloseTagIndex(char const* text);
    ~XmlCloseTagIndex();
    XmlCloseTagIndex(XmlCloseTagIndex const&) = delete;
    XmlCloseTagIndex& operator=(XmlCloseTagIndex const&) = delete;

    // The first "</name>" that begins at or after from, or null. from lies within the text.
    char const* Find(std::string_view name, char const* from);
    bool Covers(char const* p) const { return p >= m_text && p <= m_end; }

private:
    struct Table;
    char const* m_text;
    char const* m_end;
    std::unique_ptr<Table> m_table;
};

}

// Parses the element that begins at the first "<" at or after *cursor. *out is null on entry;
// on return it holds the element (null for a skipped unknown element) and *cursor is past it, or
// null when an unknown element was the last thing in the text.
//
// Unknown elements are skipped past their close tag, or past the next ">" when they have none;
// report("%s", skipped text of at most 499 characters) is called when report is not null; the
// result is noErr and *out stays null. A close tag that names no open container is given to
// report the same way.
//
// Results: noErr; kXmlNoElement when no "<" is left; kXmlUnterminated; kXmlTooDeep; memFullErr.
// On an error the part already built is still returned in *out. The caller owns the tree and
// frees it whole with XML_DisposeCommand (its records share a few large blocks).
//
// index, when given, must cover the text *cursor points into (it keeps skipping linear).
[[nodiscard]] int32_t XML_ParseCommand(char const** cursor, XML_CmndRec** out, uint16_t elementCount,
    XML_CmndTokens const* elements, uint16_t parmCount, char const (*parms)[kXmlNameSize], XML_ReportProc report,
    shell::XmlCloseTagIndex* index = nullptr);

// Frees a tree that XML_ParseCommand returned, every record in it. Null does nothing.
void XML_DisposeCommand(XML_CmndRec* cmd);
