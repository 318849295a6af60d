// The resource compiler: reads the program's readable resource files and writes the compiled
// table (see platform/resource/resource.h for its layout) as a C++ byte array.
//
//   rezc --assets DIR --out FILE.cpp [--bin FILE] SOURCE.rsrc...
//
// Source form (one statement a line; '#' starts a comment outside strings; strings are UTF-8
// and stored in Mac Roman):
//
//   WIND id ["name"] {            bounds top left bottom right / proc n / visible b / goaway b /
//                                 refcon n / title "text"
//   DLOG id {                     as WIND, plus items n (its 'DITL')
//   ALRT id {                     bounds t l b r / items n / stages n
//   DITL id {                     one item a line: button|check|radio|static|edit t l b r "text",
//                                 control|icon|picture t l b r id, user t l b r; "disabled" after
//                                 an item turns its enable bit off
//   MENU res {                    id n / title "t" / proc n /
//                                 item "text" [key 'K'] [mark n] [style n] [cmd n] [submenu id]
//                                 [disabled] / separator. Menus from 128 up also get their
//                                 'MNDF' command table (kind 0) of the same number.
//   CNTL id {                     bounds / value / visible / max / min / proc / refcon / title
//   STR# id {                     one "string" a line
//   STR id "text"                 a 'STR ' resource
//   ERTX id {                     code "text" lines (stored in host order, as the program reads them)
//   clut id {                     seed n / flags n / entry value r g b / ramp mask / palette system
//   data 'TYPE' id ["name"] file "path"      raw bytes of a file from the assets folder
//   data 'TYPE' id ["name"] {     u8|u16|i16|u32|i32 n... / pstr "s" / cstr "s" / rect t l b r

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Token {
    enum Kind { Word, Number, String, Char, Open, Close } kind;
    std::string text; // Word text, string bytes (already Mac Roman) or char literal bytes.
    long long number = 0;
};

struct Resource {
    uint32_t type;
    int16_t id;
    std::string name;
    std::vector<uint8_t> data;
    std::string where;
};

[[noreturn]] void fail(std::string const& where, std::string const& what)
{
    std::fprintf(stderr, "%s: error: %s\n", where.c_str(), what.c_str());
    std::exit(1);
}

// Unicode code points of Mac Roman 0x80-0xFF.
constexpr uint16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

void appendMacRoman(std::string& out, uint32_t cp, std::string const& where)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
        return;
    }
    for (int i = 0; i < 128; ++i)
        if (kMacRomanHigh[i] == cp) {
            out.push_back(char(0x80 + i));
            return;
        }
    char buf[32];
    std::snprintf(buf, sizeof buf, "U+%04X", unsigned(cp));
    fail(where, std::string("character ") + buf + " has no Mac Roman form");
}

class Lexer {
public:
    Lexer(std::string path)
        : m_path(std::move(path))
    {
    }

    // Splits one line into tokens.
    std::vector<Token> line(std::string const& s, int lineNo)
    {
        std::string where = m_path + ":" + std::to_string(lineNo);
        std::vector<Token> out;
        size_t i = 0;
        while (i < s.size()) {
            char c = s[i];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++i;
            } else if (c == '#') {
                break;
            } else if (c == '{') {
                out.push_back({ Token::Open, "{" });
                ++i;
            } else if (c == '}') {
                out.push_back({ Token::Close, "}" });
                ++i;
            } else if (c == '"' || c == '\'') {
                char quote = c;
                std::string text;
                ++i;
                while (true) {
                    if (i >= s.size())
                        fail(where, "unterminated string");
                    unsigned char d = static_cast<unsigned char>(s[i]);
                    if (char(d) == quote) {
                        ++i;
                        break;
                    }
                    if (d == '\\') {
                        if (i + 1 >= s.size())
                            fail(where, "dangling escape");
                        char e = s[i + 1];
                        i += 2;
                        switch (e) {
                        case 'n': text.push_back('\n'); break;
                        case 'r': text.push_back('\r'); break;
                        case 't': text.push_back('\t'); break;
                        case '0': text.push_back('\0'); break;
                        case '\\': text.push_back('\\'); break;
                        case '"': text.push_back('"'); break;
                        case '\'': text.push_back('\''); break;
                        case 'x': {
                            if (i + 2 > s.size())
                                fail(where, "short \\x escape");
                            text.push_back(char(std::stoi(s.substr(i, 2), nullptr, 16)));
                            i += 2;
                            break;
                        }
                        default:
                            fail(where, std::string("unknown escape \\") + e);
                        }
                        continue;
                    }
                    // UTF-8 sequence to one Mac Roman byte.
                    uint32_t cp = d;
                    int extra = 0;
                    if (d >= 0xF0) {
                        cp = d & 0x07;
                        extra = 3;
                    } else if (d >= 0xE0) {
                        cp = d & 0x0F;
                        extra = 2;
                    } else if (d >= 0xC0) {
                        cp = d & 0x1F;
                        extra = 1;
                    } else if (d >= 0x80) {
                        fail(where, "malformed UTF-8");
                    }
                    ++i;
                    for (int k = 0; k < extra; ++k, ++i) {
                        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
                            fail(where, "malformed UTF-8");
                        cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
                    }
                    appendMacRoman(text, cp, where);
                }
                out.push_back({ quote == '"' ? Token::String : Token::Char, text });
            } else {
                size_t j = i;
                while (j < s.size() && !std::strchr(" \t\r{}\"'", s[j]))
                    ++j;
                std::string word = s.substr(i, j - i);
                i = j;
                char* end = nullptr;
                errno = 0;
                long long n = std::strtoll(word.c_str(), &end, 0);
                if (!word.empty() && end && *end == '\0' && errno == 0 && (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-'))
                    out.push_back({ Token::Number, word, n });
                else if (word == "true" || word == "false")
                    out.push_back({ Token::Number, word, word == "true" });
                else
                    out.push_back({ Token::Word, word });
            }
        }
        return out;
    }

private:
    std::string m_path;
};

class Writer {
public:
    std::vector<uint8_t> bytes;
    void u8(long long v) { bytes.push_back(uint8_t(v)); }
    void u16(long long v)
    {
        u8(v >> 8);
        u8(v);
    }
    void u32(long long v)
    {
        u16(v >> 16);
        u16(v);
    }
    void hostU16(long long v)
    {
        uint16_t x = uint16_t(v);
        uint8_t b[2];
        std::memcpy(b, &x, 2);
        bytes.insert(bytes.end(), b, b + 2);
    }
    void pstr(std::string const& s, std::string const& where)
    {
        if (s.size() > 255)
            fail(where, "string longer than 255 bytes");
        u8(long(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    void rect(long long const r[4])
    {
        for (int i = 0; i < 4; ++i)
            u16(r[i]);
    }
};

uint32_t fourCC(std::string const& s, std::string const& where)
{
    if (s.size() != 4)
        fail(where, "a resource type has four characters: '" + s + "'");
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) | uint8_t(s[3]);
}

// Reads the statements of one block (between '{' and '}').
struct Statement {
    std::vector<Token> tokens;
    std::string where;
};

class Compiler {
public:
    Compiler(std::string assets)
        : m_assets(std::move(assets))
    {
    }

    void compileFile(std::string const& path)
    {
        std::ifstream in(path);
        if (!in)
            fail(path, "cannot open");
        Lexer lex(path);
        std::vector<Statement> lines;
        std::string s;
        int n = 0;
        while (std::getline(in, s)) {
            ++n;
            auto t = lex.line(s, n);
            if (!t.empty())
                lines.push_back({ std::move(t), path + ":" + std::to_string(n) });
        }
        for (size_t i = 0; i < lines.size();) {
            Statement const& head = lines[i];
            bool block = head.tokens.back().kind == Token::Open;
            std::vector<Statement> body;
            size_t next = i + 1;
            if (block) {
                while (true) {
                    if (next >= lines.size())
                        fail(head.where, "block is not closed");
                    if (lines[next].tokens.size() == 1 && lines[next].tokens[0].kind == Token::Close)
                        break;
                    body.push_back(lines[next]);
                    ++next;
                }
                ++next;
            }
            compileResource(head, block, body);
            i = next;
        }
    }

    std::vector<Resource> const& resources() const { return m_resources; }

private:
    static long long num(Statement const& st, size_t i)
    {
        if (i >= st.tokens.size() || st.tokens[i].kind != Token::Number)
            fail(st.where, "a number is expected after '" + st.tokens[0].text + "'");
        return st.tokens[i].number;
    }
    static std::string str(Statement const& st, size_t i)
    {
        if (i >= st.tokens.size() || st.tokens[i].kind != Token::String)
            fail(st.where, "a string is expected after '" + st.tokens[0].text + "'");
        return st.tokens[i].text;
    }
    static void rect(Statement const& st, size_t i, long long r[4])
    {
        for (int k = 0; k < 4; ++k)
            r[k] = num(st, i + size_t(k));
        if (r[2] < r[0] || r[3] < r[1])
            fail(st.where, "rectangle with bottom above top or right left of left");
    }
    static std::map<std::string, Statement const*> fields(std::vector<Statement> const& body, std::vector<std::string> const& allowed)
    {
        std::map<std::string, Statement const*> out;
        for (auto const& st : body) {
            std::string key = st.tokens[0].text;
            if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
                fail(st.where, "unknown field '" + key + "'");
            if (!out.emplace(key, &st).second)
                fail(st.where, "field '" + key + "' given twice");
        }
        return out;
    }

    void add(uint32_t type, long long id, std::string name, std::vector<uint8_t> data, std::string const& where)
    {
        if (id < -32768 || id > 32767)
            fail(where, "resource id out of range");
        for (auto const& r : m_resources)
            if (r.type == type && r.id == id)
                fail(where, "duplicate resource (first at " + r.where + ")");
        if (name.size() > 255)
            fail(where, "resource name longer than 255 bytes");
        m_resources.push_back({ type, int16_t(id), std::move(name), std::move(data), where });
    }

    void compileResource(Statement const& head, bool block, std::vector<Statement> const& body)
    {
        auto const& t = head.tokens;
        std::string kind = t[0].text;
        std::string const& where = head.where;
        size_t at = 1;
        uint32_t type = 0;
        if (kind == "data") {
            if (t.size() < 2 || t[1].kind != Token::Char)
                fail(where, "data needs a type such as 'snd '");
            type = fourCC(t[1].text, where);
            at = 2;
        }
        long long id = num(head, at++);
        std::string name;
        if (at < t.size() && t[at].kind == Token::String && !(kind == "STR" && at + 1 == t.size()))
            name = t[at++].text;

        if (kind == "STR") {
            Writer w;
            w.pstr(str(head, at), where);
            add(fourCC("STR ", where), id, name, w.bytes, where);
            return;
        }
        if (kind == "data" && !block) {
            if (at >= t.size() || t[at].text != "file")
                fail(where, "data needs 'file \"path\"' or a block");
            std::string file = m_assets + "/" + str(head, at + 1);
            std::ifstream in(file, std::ios::binary);
            if (!in)
                fail(where, "cannot read " + file);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            add(type, id, name, bytes, where);
            return;
        }
        if (!block)
            fail(where, kind + " needs a block");
        Writer w;
        if (kind == "WIND" || kind == "DLOG") {
            bool dlog = kind == "DLOG";
            std::vector<std::string> allowed { "bounds", "proc", "visible", "goaway", "refcon", "title" };
            if (dlog)
                allowed.push_back("items");
            auto f = fields(body, allowed);
            long long r[4];
            if (!f.count("bounds"))
                fail(where, kind + " needs bounds");
            rect(*f["bounds"], 1, r);
            w.rect(r);
            w.u16(f.count("proc") ? num(*f["proc"], 1) : 0);
            w.u8(f.count("visible") ? num(*f["visible"], 1) : 0);
            w.u8(0);
            w.u8(f.count("goaway") ? num(*f["goaway"], 1) : 0);
            w.u8(0);
            w.u32(f.count("refcon") ? num(*f["refcon"], 1) : 0);
            if (dlog) {
                if (!f.count("items"))
                    fail(where, "DLOG needs items");
                w.u16(num(*f["items"], 1));
            }
            w.pstr(f.count("title") ? str(*f["title"], 1) : "", where);
            add(fourCC(kind, where), id, name, w.bytes, where);
        } else if (kind == "ALRT") {
            auto f = fields(body, { "bounds", "items", "stages" });
            long long r[4];
            if (!f.count("bounds") || !f.count("items"))
                fail(where, "ALRT needs bounds and items");
            rect(*f["bounds"], 1, r);
            w.rect(r);
            w.u16(num(*f["items"], 1));
            w.u16(f.count("stages") ? num(*f["stages"], 1) : 0x5555);
            add(fourCC("ALRT", where), id, name, w.bytes, where);
        } else if (kind == "DITL") {
            compileDitl(body, w);
            add(fourCC("DITL", where), id, name, w.bytes, where);
        } else if (kind == "MENU") {
            compileMenu(id, name, body, where);
        } else if (kind == "CNTL") {
            auto f = fields(body, { "bounds", "value", "visible", "max", "min", "proc", "refcon", "title" });
            long long r[4];
            if (!f.count("bounds"))
                fail(where, "CNTL needs bounds");
            rect(*f["bounds"], 1, r);
            w.rect(r);
            auto get = [&](char const* k, long long d) { return f.count(k) ? num(*f[k], 1) : d; };
            w.u16(get("value", 0));
            w.u8(get("visible", 1));
            w.u8(0);
            w.u16(get("max", 0));
            w.u16(get("min", 0));
            w.u16(get("proc", 0));
            w.u32(get("refcon", 0));
            w.pstr(f.count("title") ? str(*f["title"], 1) : "", where);
            add(fourCC("CNTL", where), id, name, w.bytes, where);
        } else if (kind == "STR#") {
            w.u16(long(body.size()));
            for (auto const& st : body) {
                if (st.tokens.size() != 1 || st.tokens[0].kind != Token::String)
                    fail(st.where, "one string a line is expected");
                w.pstr(st.tokens[0].text, st.where);
            }
            add(fourCC("STR#", where), id, name, w.bytes, where);
        } else if (kind == "ERTX") {
            w.hostU16(long(body.size()));
            for (auto const& st : body) {
                long long code = num(st, 0);
                w.hostU16(code);
                w.pstr(str(st, 1), st.where);
            }
            add(fourCC("ERTX", where), id, name, w.bytes, where);
        } else if (kind == "clut") {
            compileClut(body, w, where);
            add(fourCC("clut", where), id, name, w.bytes, where);
        } else if (kind == "data") {
            for (auto const& st : body) {
                std::string k = st.tokens[0].text;
                if (k == "u8" || k == "u16" || k == "i16" || k == "u32" || k == "i32") {
                    for (size_t i = 1; i < st.tokens.size(); ++i) {
                        long long v = num(st, i);
                        if (k == "u8")
                            w.u8(v);
                        else if (k == "u16" || k == "i16")
                            w.u16(v);
                        else
                            w.u32(v);
                    }
                } else if (k == "pstr") {
                    w.pstr(str(st, 1), st.where);
                } else if (k == "cstr") {
                    std::string s = str(st, 1);
                    w.bytes.insert(w.bytes.end(), s.begin(), s.end());
                    w.u8(0);
                } else if (k == "rect") {
                    long long r[4];
                    rect(st, 1, r);
                    w.rect(r);
                } else {
                    fail(st.where, "unknown data statement '" + k + "'");
                }
            }
            add(type, id, name, w.bytes, where);
        } else {
            fail(where, "unknown resource kind '" + kind + "'");
        }
    }

    void compileDitl(std::vector<Statement> const& body, Writer& w)
    {
        static std::map<std::string, int> const kinds {
            { "user", 0 }, { "button", 4 }, { "check", 5 }, { "radio", 6 }, { "control", 7 }, { "static", 8 },
            { "edit", 16 }, { "icon", 32 }, { "picture", 64 },
        };
        if (body.empty())
            fail("DITL", "a dialog item list needs at least one item");
        w.u16(long(body.size()) - 1);
        for (auto const& st : body) {
            auto k = kinds.find(st.tokens[0].text);
            if (k == kinds.end())
                fail(st.where, "unknown item kind '" + st.tokens[0].text + "'");
            long long r[4];
            rect(st, 1, r);
            bool disabled = st.tokens.back().kind == Token::Word && st.tokens.back().text == "disabled";
            w.u32(0);
            w.rect(r);
            w.u8(k->second | (disabled ? 0x80 : 0));
            int type = k->second;
            if (type == 0) {
                w.u8(0);
            } else if (type == 7 || type == 32 || type == 64) {
                w.u8(2);
                w.u16(num(st, 5));
            } else {
                std::string text = str(st, 5);
                w.pstr(text, st.where);
                if (text.size() % 2)
                    w.u8(0); // Item data is padded to an even length.
            }
        }
    }

    void compileMenu(long long resID, std::string const& name, std::vector<Statement> const& body, std::string const& where)
    {
        long long menuID = resID, proc = 0;
        std::string title;
        struct Item {
            std::string text;
            int key = 0, mark = 0, style = 0, cmd = 0;
            bool enabled = true;
        };
        std::vector<Item> items;
        for (auto const& st : body) {
            std::string k = st.tokens[0].text;
            if (k == "id")
                menuID = num(st, 1);
            else if (k == "title")
                title = str(st, 1);
            else if (k == "proc")
                proc = num(st, 1);
            else if (k == "separator")
                items.push_back({ "-", 0, 0, 0, 0, false });
            else if (k == "item") {
                Item it;
                it.text = str(st, 1);
                for (size_t i = 2; i < st.tokens.size(); ++i) {
                    std::string opt = st.tokens[i].text;
                    if (opt == "disabled") {
                        it.enabled = false;
                    } else if (opt == "key") {
                        if (i + 1 >= st.tokens.size() || st.tokens[i + 1].kind != Token::Char || st.tokens[i + 1].text.size() != 1)
                            fail(st.where, "key needs one character in single quotes");
                        it.key = uint8_t(st.tokens[++i].text[0]);
                    } else if (opt == "mark") {
                        it.mark = int(num(st, ++i));
                    } else if (opt == "check") {
                        it.mark = 0x12;
                    } else if (opt == "style") {
                        it.style = int(num(st, ++i));
                    } else if (opt == "cmd") {
                        it.cmd = int(num(st, ++i));
                    } else if (opt == "submenu") {
                        // A hierarchical item: key 0x1B, the submenu's ID in the mark byte.
                        it.key = 0x1B;
                        it.mark = int(num(st, ++i));
                    } else {
                        fail(st.where, "unknown item option '" + opt + "'");
                    }
                }
                items.push_back(it);
            } else {
                fail(st.where, "unknown menu field '" + k + "'");
            }
        }
        Writer w;
        w.u16(menuID);
        w.u16(0);
        w.u16(0);
        w.u16(proc);
        w.u16(0);
        uint32_t enable = 1;
        for (size_t i = 0; i < items.size() && i < 31; ++i)
            if (items[i].enabled)
                enable |= 1u << (i + 1);
        if (items.size() >= 31)
            enable |= 0x80000000u; // Items beyond 31 are enabled.
        w.u32(enable);
        w.pstr(title, where);
        for (auto const& it : items) {
            w.pstr(it.text, where);
            w.u8(0);
            w.u8(it.key);
            w.u8(it.mark);
            w.u8(it.style);
        }
        w.u8(0);
        add(fourCC("MENU", where), resID, name, w.bytes, where);
        if (resID >= 128) {
            Writer m;
            m.u16(0);
            m.u16(long(items.size()));
            for (auto const& it : items)
                m.u16(it.cmd);
            add(fourCC("MNDF", where), resID, "", m.bytes, where);
        } else {
            for (auto const& it : items)
                if (it.cmd)
                    fail(where, "commands belong to menus of the menu bar (128 and up)");
        }
    }

    void compileClut(std::vector<Statement> const& body, Writer& w, std::string const& where)
    {
        long long seed = 0, flags = 0;
        struct E {
            long long value, r, g, b;
        };
        std::vector<E> entries;
        for (auto const& st : body) {
            std::string k = st.tokens[0].text;
            if (k == "seed")
                seed = num(st, 1);
            else if (k == "flags")
                flags = num(st, 1);
            else if (k == "entry")
                entries.push_back({ num(st, 1), num(st, 2), num(st, 3), num(st, 4) });
            else if (k == "ramp" && st.tokens.size() == 2 && st.tokens[1].text == "mask") {
                // The grey mask table: index = opacity; opaque entries are dark, as mask
                // pixels are on the toolbox.
                for (int i = 0; i < 256; ++i) {
                    long long g = (255 - i) * 257;
                    entries.push_back({ i, g, g, g });
                }
            } else if (k == "palette" && st.tokens.size() == 2 && st.tokens[1].text == "system") {
                // An 8-bit system palette: the 6 x 6 x 6 colour cube from white down (without
                // black), then ten-step ramps of red, green, blue and grey, then black.
                int i = 0;
                for (int r = 5; r >= 0; --r)
                    for (int g = 5; g >= 0; --g)
                        for (int b = 5; b >= 0; --b) {
                            if (r == 0 && g == 0 && b == 0)
                                continue;
                            entries.push_back({ i++, r * 0x3333, g * 0x3333, b * 0x3333 });
                        }
                static int const steps[10] = { 0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11 };
                for (int c = 0; c < 4; ++c)
                    for (int s : steps) {
                        long long v = s * 257;
                        entries.push_back({ i++, c == 0 || c == 3 ? v : 0, c == 1 || c == 3 ? v : 0, c == 2 || c == 3 ? v : 0 });
                    }
                entries.push_back({ i++, 0, 0, 0 });
            } else {
                fail(st.where, "unknown clut statement '" + k + "'");
            }
        }
        if (entries.empty() || entries.size() > 256)
            fail(where, "a colour table holds 1 to 256 entries");
        w.u32(seed);
        w.u16(flags);
        w.u16(long(entries.size()) - 1);
        for (auto const& e : entries) {
            w.u16(e.value);
            w.u16(e.r);
            w.u16(e.g);
            w.u16(e.b);
        }
    }

    std::string m_assets;
    std::vector<Resource> m_resources;
};

std::vector<uint8_t> buildTable(std::vector<Resource> resources)
{
    // Index order: types in the order they first appear, ids ascending within a type.
    std::vector<uint32_t> typeOrder;
    for (auto const& r : resources)
        if (std::find(typeOrder.begin(), typeOrder.end(), r.type) == typeOrder.end())
            typeOrder.push_back(r.type);
    std::stable_sort(resources.begin(), resources.end(), [&](Resource const& a, Resource const& b) {
        auto ta = std::find(typeOrder.begin(), typeOrder.end(), a.type) - typeOrder.begin();
        auto tb = std::find(typeOrder.begin(), typeOrder.end(), b.type) - typeOrder.begin();
        return ta != tb ? ta < tb : a.id < b.id;
    });
    Writer w;
    w.u32(0x42525343);
    w.u16(1);
    w.u16(0);
    w.u32(long(resources.size()));
    size_t blob = 12 + resources.size() * 20;
    std::vector<uint8_t> data;
    for (auto const& r : resources) {
        size_t nameOffset = blob + data.size();
        data.insert(data.end(), r.name.begin(), r.name.end());
        while (data.size() % 4)
            data.push_back(0);
        size_t dataOffset = blob + data.size();
        data.insert(data.end(), r.data.begin(), r.data.end());
        while (data.size() % 4)
            data.push_back(0);
        w.u32(r.type);
        w.u16(r.id);
        w.u8(long(r.name.size()));
        w.u8(0);
        w.u32(long(nameOffset));
        w.u32(long(dataOffset));
        w.u32(long(r.data.size()));
    }
    w.bytes.insert(w.bytes.end(), data.begin(), data.end());
    return w.bytes;
}

bool writeCpp(std::string const& path, std::vector<uint8_t> const& table)
{
    std::ostringstream s;
    s << "// Generated by rezc from the readable resource files; do not edit.\n"
      << "#include <cstddef>\n#include <cstdint>\n\n"
      << "extern uint8_t const kBrelmResourceTable[];\nextern size_t const kBrelmResourceTableSize;\n\n"
      << "alignas(8) uint8_t const kBrelmResourceTable[] = {\n";
    char buf[8];
    for (size_t i = 0; i < table.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%u,", unsigned(table[i]));
        s << buf;
        if (i % 24 == 23)
            s << '\n';
    }
    s << "\n};\nsize_t const kBrelmResourceTableSize = " << table.size() << ";\n";
    std::string text = s.str();
    // Written through a temporary file, so a failed run never leaves half a table behind.
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

}

int main(int argc, char** argv)
{
    std::string assets = ".", out, bin;
    std::vector<std::string> sources;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--assets" && i + 1 < argc)
            assets = argv[++i];
        else if (a == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (a == "--bin" && i + 1 < argc)
            bin = argv[++i];
        else
            sources.push_back(a);
    }
    if (out.empty() || sources.empty()) {
        std::fprintf(stderr, "usage: rezc --assets DIR --out FILE.cpp [--bin FILE] SOURCE.rsrc...\n");
        return 2;
    }
    Compiler c(assets);
    for (auto const& s : sources)
        c.compileFile(s);
    auto table = buildTable(c.resources());
    if (!writeCpp(out, table)) {
        std::fprintf(stderr, "rezc: writing %s failed: %s\n", out.c_str(), std::strerror(errno));
        return 1;
    }
    if (!bin.empty()) {
        std::ofstream b(bin, std::ios::binary);
        b.write(reinterpret_cast<char const*>(table.data()), std::streamsize(table.size()));
        if (!b) {
            std::fprintf(stderr, "rezc: writing %s failed\n", bin.c_str());
            return 1;
        }
    }
    return 0;
}
