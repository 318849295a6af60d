// The table-driven tag mark-up parser: start tags, attributes, text and children, read with plain
// forward scans over the caller's C string. Nothing reads before the cursor or past the
// terminator, every name and value is bounded, and nesting is capped, so any text from a server
// ends in a record tree or a clean error.

#include "shell/xml_parser.h"

#include "platform/mac_errors.h"
#include "platform/memory/memory.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

inline bool xmlIsSpace(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

inline char const* xmlSkipSpace(char const* p)
{
    while (xmlIsSpace(*p))
        ++p;
    return p;
}

// The end of a run that stops at any of the given characters or at the terminator.
inline char const* xmlRunTo(char const* p, char a, char b)
{
    while (*p && *p != a && *p != b)
        ++p;
    return p;
}

inline char const* xmlRunTo(char const* p, char a, char b, char c)
{
    while (*p && *p != a && *p != b && *p != c)
        ++p;
    return p;
}

// strchr, written out: the sanitizers' strict string checks make each library call measure the
// whole rest of the text, which would make a pass over a long text quadratic.
// Whether text begins with name (text may be shorter).
inline bool xmlPrefix(char const* text, std::string_view name)
{
    for (char c : name)
        if (*text++ != c)
            return false;
    return true;
}

inline char const* xmlFind(char const* p, char c)
{
    for (; *p; ++p)
        if (*p == c)
            return p;
    return nullptr;
}

// The first occurrence of "</name>" at or after p, or null.
char const* xmlFindCloseTag(char const* p, std::string_view name)
{
    while ((p = xmlFind(p, '<')) != nullptr) {
        if (p[1] == '/' && xmlPrefix(p + 2, name) && p[2 + name.size()] == '>')
            return p;
        ++p;
    }
    return nullptr;
}

int32_t xmlLookup(std::string_view name, uint16_t count, char const* table, size_t stride)
{
    if (name.size() >= kXmlNameSize)
        return -1;
    for (uint16_t i = 0; i < count; ++i) {
        char const* entry = table + size_t(i) * stride;
        if (xmlPrefix(entry, name) && entry[name.size()] == 0)
            return i;
    }
    return -1;
}

}

// The blocks of one parsed tree: records are carved from chunks that grow as the tree does, so a
// tree of any size costs a handful of allocations and is freed at once.
struct XmlArena {
    struct Chunk {
        Chunk* next;
    };
    Chunk* chunks = nullptr;
    char* cursor = nullptr;
    size_t left = 0;
    size_t nextSize = 4096;

    void* Allocate(size_t size)
    {
        size = (size + 7) & ~size_t(7);
        if (size > left) {
            size_t want = std::max(nextSize, size);
            nextSize = std::min<size_t>(nextSize * 2, size_t(1) << 20);
            auto* chunk = reinterpret_cast<Chunk*>(NewPtr(Size(sizeof(Chunk) + want)));
            if (!chunk)
                return nullptr;
            chunk->next = chunks;
            chunks = chunk;
            cursor = reinterpret_cast<char*>(chunk + 1);
            left = want;
        }
        void* p = cursor;
        cursor += size;
        left -= size;
        return p;
    }

    void Free()
    {
        while (chunks) {
            Chunk* next = chunks->next;
            DisposePtr(reinterpret_cast<Ptr>(chunks));
            chunks = next;
        }
    }
};

namespace {

// One container being read, and the ones around it.
struct OpenElement {
    std::string_view name;
    OpenElement const* outer;

    bool Encloses(std::string_view closed) const
    {
        for (OpenElement const* e = this; e; e = e->outer)
            if (e->name == closed)
                return true;
        return false;
    }
};

struct XmlParser {
    uint16_t elementCount;
    XML_CmndTokens const* elements;
    uint16_t parmCount;
    char const (*parms)[kXmlNameSize];
    XML_ReportProc report;
    shell::XmlCloseTagIndex* index;
    XmlArena* arena;

    char const* FindCloseTag(std::string_view name, char const* from) const
    {
        if (name.size() >= kXmlNameSize)
            return nullptr; // No close tag can name an element longer than any table holds.
        if (index && index->Covers(from))
            return index->Find(name, from);
        return xmlFindCloseTag(from, name);
    }

    bool IsTextElement(std::string_view closed) const
    {
        int32_t const i = elements ? xmlLookup(closed, elementCount, elements[0].name, sizeof(XML_CmndTokens)) : -1;
        return i >= 0 && elements[i].container == 0;
    }

    // Gives the text from start to end, at most kXmlReportLimit characters of it, to report.
    void ReportText(char const* start, char const* end) const
    {
        char text[kXmlReportLimit + 1];
        size_t n = std::min(size_t(end - start), kXmlReportLimit);
        std::memcpy(text, start, n);
        text[n] = 0;
        report("%s", text);
    }

    // Skips the unknown element whose "<" is at start and whose name ends at nameEnd.
    int32_t SkipUnknown(char const** cursor, char const* start, char const* nameEnd) const
    {
        std::string_view name(start + 1, size_t(nameEnd - start - 1));
        char const* end;
        if (char const* close = FindCloseTag(name, nameEnd))
            end = close + name.size() + 3;
        else if (char const* gt = xmlFind(nameEnd, '>'))
            end = gt + 1;
        else
            return kXmlUnterminated;
        if (report)
            ReportText(start, end);
        *cursor = xmlFind(end, '<');
        return noErr;
    }

    // Reads the attributes after the name up to the ">" of the start tag; p is left on it.
    int32_t ReadParms(char const*& p, XML_ParmRec** list) const
    {
        p = xmlSkipSpace(p);
        while (*p != '>') {
            if (!*p)
                return kXmlUnterminated;
            char const* nameStart = p;
            p = xmlRunTo(p, ' ', '>', '=');
            std::string_view name(nameStart, size_t(p - nameStart));
            p = xmlSkipSpace(p);
            char const* value = p;
            size_t length = 0;
            if (*p == '=') {
                ++p;
                if (*p == '"') {
                    value = p + 1;
                    char const* quote = xmlFind(value, '"');
                    if (!quote)
                        return kXmlUnterminated;
                    length = size_t(quote - value);
                    p = quote + 1;
                } else {
                    value = p;
                    p = xmlRunTo(p, ' ', '>', '=');
                    length = size_t(p - value);
                }
                p = xmlSkipSpace(p);
            }
            length = std::min(length, kXmlValueSize - 1);
            auto* parm = static_cast<XML_ParmRec*>(arena->Allocate(sizeof(XML_ParmRec) + length + 1));
            if (!parm)
                return memFullErr;
            char* stored = reinterpret_cast<char*>(parm + 1);
            std::memcpy(stored, value, length);
            stored[length] = 0;
            parm->index = parms ? xmlLookup(name, parmCount, parms[0], kXmlNameSize) : -1;
            parm->length = uint32_t(length);
            parm->value = stored;
            parm->next = *list;
            *list = parm;
        }
        return noErr;
    }

    // parent is the chain of containers open around this element, innermost first.
    int32_t Parse(char const** cursor, XML_CmndRec** out, int depth, OpenElement const* parent) const
    {
        *out = nullptr;
        char const* start = xmlFind(*cursor, '<');
        if (!start)
            return kXmlNoElement;
        char const* nameEnd = xmlRunTo(start + 1, ' ', '>');
        if (!*nameEnd)
            return kXmlUnterminated;
        std::string_view name(start + 1, size_t(nameEnd - start - 1));
        int32_t element = elements ? xmlLookup(name, elementCount, elements[0].name, sizeof(XML_CmndTokens)) : -1;
        if (element < 0)
            return SkipUnknown(cursor, start, nameEnd);
        if (depth >= kXmlMaxDepth)
            return kXmlTooDeep;
        bool const container = elements[element].container != 0;

        XML_ParmRec* parmList = nullptr;
        char const* p = nameEnd;
        if (int32_t err = ReadParms(p, &parmList); err != noErr)
            return err;
        char const* const content = p + 1;
        p = xmlSkipSpace(content);
        size_t const lead = size_t(p - content);

        char const* textEnd;
        if (container) {
            textEnd = xmlFind(p, '<');
            if (!textEnd) {
                textEnd = p;
                while (*textEnd)
                    ++textEnd;
            }
        } else {
            // A plain forward search: the cursor moves past what it finds, so these searches
            // cover the text once, and a miss ends the parse.
            textEnd = xmlFindCloseTag(p, name);
            if (!textEnd)
                return kXmlUnterminated;
        }
        size_t const length = size_t(textEnd - p);
        auto* cmd = static_cast<XML_CmndRec*>(arena->Allocate(sizeof(XML_CmndRec) + lead + length + 1));
        if (!cmd)
            return memFullErr;
        char* text = reinterpret_cast<char*>(cmd + 1);
        std::memcpy(text, content, lead + length);
        text[lead + length] = 0;
        *cmd = XML_CmndRec { nullptr, 0, nullptr, nullptr, uint32_t(element), parmList, uint32_t(length), text + lead,
            uint32_t(lead) };
        *out = cmd;

        if (!container) {
            *cursor = textEnd + name.size() + 3;
            return noErr;
        }
        p = textEnd;
        OpenElement const open { name, parent };
        for (;;) {
            p = xmlSkipSpace(p);
            if (*p != '<')
                break;
            if (p[1] == '/') {
                char const* gt = xmlFind(p, '>');
                if (!gt) {
                    while (*p)
                        ++p;
                    break;
                }
                std::string_view closed(p + 2, size_t(gt - p - 2));
                while (!closed.empty() && xmlIsSpace(closed.back()))
                    closed.remove_suffix(1);
                // A close tag ends the container it names; one naming a container further out
                // ends this one too and is left for that one, so a missing close tag costs only
                // its own element. A text element's close tag here is one written twice: it is
                // reported and passed over, so the elements after it stay in this container. Any
                // other close tag naming nothing open ends this container, and is reported.
                if (closed != name && parent && parent->Encloses(closed))
                    break;
                if (closed != name && report)
                    ReportText(p, gt + 1);
                p = gt + 1;
                if (closed != name && IsTextElement(closed))
                    continue;
                break;
            }
            char const* at = p;
            XML_CmndRec* child = nullptr;
            int32_t err = Parse(&at, &child, depth + 1, &open);
            if (child) {
                child->next = cmd->children;
                cmd->children = child;
            }
            if (err != noErr) {
                *cursor = at ? at : p;
                return err;
            }
            if (!at) {
                *cursor = nullptr;
                return noErr;
            }
            p = at;
        }
        *cursor = p;
        return noErr;
    }
};

}

namespace shell {

struct XmlCloseTagIndex::Table {
    // Every close tag by its name (at most 32 characters), in text order.
    std::unordered_map<std::string_view, std::vector<char const*>> tags;
};

XmlCloseTagIndex::XmlCloseTagIndex(char const* text)
    : m_text(text)
    , m_end(text + std::strlen(text))
{
}

XmlCloseTagIndex::~XmlCloseTagIndex() = default;

char const* XmlCloseTagIndex::Find(std::string_view name, char const* from)
{
    if (!m_table) {
        m_table = std::make_unique<Table>();
        for (char const* p = m_text; (p = static_cast<char const*>(std::memchr(p, '<', size_t(m_end - p))));) {
            if (p[1] != '/') {
                ++p;
                continue;
            }
            char const* nameStart = p + 2;
            size_t span = std::min<size_t>(size_t(m_end - nameStart), kXmlNameSize);
            char const* gt = static_cast<char const*>(std::memchr(nameStart, '>', span));
            if (gt)
                m_table->tags[std::string_view(nameStart, size_t(gt - nameStart))].push_back(p);
            ++p;
        }
    }
    auto it = m_table->tags.find(name);
    if (it == m_table->tags.end())
        return nullptr;
    auto at = std::lower_bound(it->second.begin(), it->second.end(), from);
    return at == it->second.end() ? nullptr : *at;
}

}

int32_t XML_ParseCommand(char const** cursor, XML_CmndRec** out, uint16_t elementCount,
    XML_CmndTokens const* elements, uint16_t parmCount, char const (*parms)[kXmlNameSize], XML_ReportProc report,
    shell::XmlCloseTagIndex* index)
{
    *out = nullptr;
    if (!cursor || !*cursor)
        return kXmlNoElement;
    auto* arena = static_cast<XmlArena*>(static_cast<void*>(NewPtr(Size(sizeof(XmlArena)))));
    if (!arena)
        return memFullErr;
    new (arena) XmlArena();
    XmlParser parser { elementCount, elements, parmCount, parms, report, index, arena };
    int32_t result = parser.Parse(cursor, out, 0, nullptr);
    if (*out) {
        (*out)->arena = arena;
    } else {
        arena->Free();
        DisposePtr(reinterpret_cast<Ptr>(arena));
    }
    return result;
}

void XML_DisposeCommand(XML_CmndRec* cmd)
{
    if (!cmd || !cmd->arena)
        return;
    XmlArena* arena = cmd->arena;
    arena->Free(); // The record itself lies in the arena.
    DisposePtr(reinterpret_cast<Ptr>(arena));
}
