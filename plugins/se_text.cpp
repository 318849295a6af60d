// The script editor's text model.

#include "plugins/se_text.h"

#include <algorithm>
#include <cstring>

namespace plugins {

namespace {

// Keeps a script as one string plus a table of line offsets, and edits the caret's line in a
// separate buffer. Typing and single-character deletion touch only that buffer and mark it dirty.
// Edits that add or remove lines go through Replace, which changes the string, rebuilds the table
// and reloads the buffer. The table describes the string, not the buffer, so a dirty buffer has to
// be written back before offsets are computed from a position. The widths run parallel to the
// table, one entry per line.
constexpr int32_t kTabWidth = 4;
// Marks a width that has still to be measured; zero cannot serve, because it is the width of an
// empty line.
constexpr int32_t kUnmeasured = -1;

// Tab stops count from the start of each line, so a tab yields one to four spaces. In "ab\tc" the
// tab is met at column 2, adds 4 - 2 % 4 = 2 spaces, and c lands in column 4.
std::string ExpandTabs(std::string_view text)
{
    std::string out;
    // An upper bound, counting four spaces for every tab, so the appends below never reallocate.
    out.reserve(text.size() + 1 + size_t(kTabWidth) * size_t(std::count(text.begin(), text.end(), '\t')));
    int32_t column = 0;
    for (char c : text) {
        if (c == '\t') {
            int32_t const spaces = kTabWidth - column % kTabWidth;
            out.append(size_t(spaces), ' ');
            column += spaces;
            continue;
        }
        out.push_back(c);
        column = c == '\n' ? 0 : column + 1;
    }
    return out;
}

}

SeText::SeText(MeasureProc measure, void* context)
    : m_measure(measure)
    , m_context(context)
{
    SetText({});
}

void SeText::SetText(std::string_view text)
{
    m_text = ExpandTabs(text);
    m_lines.clear();
    // An empty width list tells Reflow to build the table only, without splicing widths.
    m_widths.clear();
    // Drops a pending edit of the old text, which would otherwise be written into the new text at
    // the next save.
    m_currentDirty = false;
    Reflow(0, 0, 0);
    m_widths.assign(m_lines.size(), kUnmeasured);
    for (int32_t i = 0; i < LineCount(); ++i)
        MeasureLine(i);
    UpdateWidest();
    m_currentLine = 0;
    m_caret = 0;
    LoadCurrLine();
    m_anchor = m_end = SePosRec {};
    m_modified = false;
}

// The reference is to the live string: later typing stays in the line buffer and shows up here
// only after another write-back.
std::string const& SeText::Text()
{
    SaveCurrLine();
    return m_text;
}

// The view points into the line buffer or the text block, so it holds only until the next edit. A
// line out of range gives an empty view.
std::string_view SeText::Line(int32_t line) const
{
    if (line < 0 || line >= LineCount())
        return {};
    if (line == m_currentLine)
        return m_current;
    SeLineRec const& l = m_lines[size_t(line)];
    return std::string_view(m_text).substr(l.start, l.length);
}

int32_t SeText::LineWidth(int32_t line)
{
    if (line < 0 || line >= LineCount())
        return 0;
    if (m_widths[size_t(line)] == kUnmeasured)
        MeasureLine(line);
    return m_widths[size_t(line)];
}

int32_t SeText::ColumnX(int32_t line, int32_t count) const
{
    std::string_view const text = Line(line);
    count = std::clamp<int32_t>(count, 0, int32_t(text.size()));
    return count ? m_measure(m_context, text.data(), count) : 0;
}

// Walks the characters, adding up widths, and stops at the first whose middle lies right of x.
// With characters 6 pixels wide, x = 2 gives column 0 and x = 3 gives column 1. Past the last
// middle the result is the line's length.
int32_t SeText::ColumnAt(int32_t line, int32_t x) const
{
    std::string_view const text = Line(line);
    int32_t left = 0;
    for (int32_t column = 0; column < int32_t(text.size()); ++column) {
        int32_t const width = m_measure(m_context, text.data() + column, 1);
        if (x < left + width / 2)
            return column;
        left += width;
    }
    return int32_t(text.size());
}

void SeText::MeasureLine(int32_t line)
{
    std::string_view const text = Line(line);
    m_widths[size_t(line)] = text.empty() ? 0 : m_measure(m_context, text.data(), int32_t(text.size()));
}

// Scans all the widths rather than comparing with the old maximum, since the widest line may have
// become shorter or gone.
void SeText::UpdateWidest()
{
    m_widest = 0;
    for (int32_t w : m_widths)
        m_widest = std::max(m_widest, w);
}

void SeText::Reflow(int32_t first, int32_t oldCount, int32_t newCount)
{
    m_lines.clear();
    char const* const base = m_text.data();
    size_t start = 0;
    for (;;) {
        void const* lf = std::memchr(base + start, '\n', m_text.size() - start);
        if (!lf) {
            // The rest after the last feed is pushed even when empty, so the table always has at
            // least one line. The clamps to LineCount() - 1 elsewhere rely on that.
            m_lines.push_back({ uint32_t(start), uint32_t(m_text.size() - start) });
            break;
        }
        size_t const end = size_t(static_cast<char const*>(lf) - base);
        m_lines.push_back({ uint32_t(start), uint32_t(end - start) });
        start = end + 1;
    }
    if (m_widths.empty())
        return; // SetText measures everything.
    first = std::clamp<int32_t>(first, 0, int32_t(m_widths.size()));
    oldCount = std::min<int32_t>(oldCount, int32_t(m_widths.size()) - first);
    m_widths.erase(m_widths.begin() + first, m_widths.begin() + first + oldCount);
    m_widths.insert(m_widths.begin() + first, size_t(std::max(newCount, 0)), kUnmeasured);
    // The table is the truth; the splice above only keeps the unchanged lines' widths.
    m_widths.resize(m_lines.size(), kUnmeasured);
    for (int32_t i = first; i < std::min<int32_t>(first + newCount, LineCount()); ++i)
        MeasureLine(i);
    UpdateWidest();
}

void SeText::LoadCurrLine()
{
    m_currentLine = std::clamp<int32_t>(m_currentLine, 0, LineCount() - 1);
    SeLineRec const& l = m_lines[size_t(m_currentLine)];
    m_current.assign(m_text, l.start, l.length);
    m_currentDirty = false;
    m_caret = std::clamp<int32_t>(m_caret, 0, int32_t(m_current.size()));
}

// Expects a buffer without line feeds, which is why a split goes through Replace instead.
void SeText::SaveCurrLine()
{
    if (!m_currentDirty)
        return;
    SeLineRec& l = m_lines[size_t(m_currentLine)];
    // Signed, because the line may have shrunk: from 5 characters to 3 the delta is -2, and each
    // later start moves back by 2.
    int64_t const delta = int64_t(m_current.size()) - int64_t(l.length);
    m_text.replace(l.start, l.length, m_current);
    l.length = uint32_t(m_current.size());
    // Only the following lines' starts move; no line came or went.
    for (size_t i = size_t(m_currentLine) + 1; i < m_lines.size(); ++i)
        m_lines[i].start = uint32_t(int64_t(m_lines[i].start) + delta);
    m_currentDirty = false;
}

void SeText::SetCurrLine(int32_t line)
{
    SaveCurrLine();
    m_currentLine = std::clamp<int32_t>(line, 0, LineCount() - 1);
    LoadCurrLine();
}

void SeText::SetCaret(int32_t line, int32_t column)
{
    if (line != m_currentLine)
        SetCurrLine(line);
    m_caret = std::clamp<int32_t>(column, 0, int32_t(m_current.size()));
}

void SeText::SetSelection(SePosRec anchor, SePosRec end)
{
    m_anchor = anchor;
    m_end = end;
}

SePosRec SeText::SelectionFirst() const
{
    bool const anchorFirst = m_anchor.line < m_end.line || (m_anchor.line == m_end.line && m_anchor.column <= m_end.column);
    return anchorFirst ? m_anchor : m_end;
}

SePosRec SeText::SelectionLast() const
{
    return SelectionFirst() == m_anchor ? m_end : m_anchor;
}

// Clamps against the stored line length, so callers save the current line first; otherwise a caret
// beyond the old length would be pulled back.
uint32_t SeText::Offset(SePosRec pos) const
{
    int32_t const line = std::clamp<int32_t>(pos.line, 0, LineCount() - 1);
    SeLineRec const& l = m_lines[size_t(line)];
    return l.start + uint32_t(std::clamp<int32_t>(pos.column, 0, int32_t(l.length)));
}

SePosRec SeText::PosOf(uint32_t offset) const
{
    auto it = std::upper_bound(m_lines.begin(), m_lines.end(), offset,
        [](uint32_t value, SeLineRec const& l) { return value < l.start; });
    int32_t const line = int32_t(it - m_lines.begin()) - 1;
    return { line, int32_t(offset - m_lines[size_t(line)].start) };
}

void SeText::Replace(uint32_t from, uint32_t to, std::string_view text)
{
    SaveCurrLine();
    // Both positions are looked up before the text changes, while the table still matches it.
    SePosRec const a = PosOf(from);
    SePosRec const b = PosOf(to);
    int32_t const added = int32_t(std::count(text.begin(), text.end(), '\n'));
    m_text.replace(from, to - from, text);
    Reflow(a.line, b.line - a.line + 1, added + 1);
    // Looked up after Reflow, because the end of the inserted text has to be found in the new
    // table.
    SePosRec const caret = PosOf(from + uint32_t(text.size()));
    m_currentLine = caret.line;
    m_caret = caret.column;
    LoadCurrLine();
    m_anchor = m_end = caret;
    m_modified = true;
}

bool SeText::DeleteSelection()
{
    if (!HasSelection())
        return false;
    SaveCurrLine();
    Replace(Offset(SelectionFirst()), Offset(SelectionLast()), {});
    return true;
}

std::string SeText::SelectedText()
{
    if (!HasSelection())
        return {};
    SaveCurrLine();
    std::string out = m_text.substr(Offset(SelectionFirst()), Offset(SelectionLast()) - Offset(SelectionFirst()));
    std::replace(out.begin(), out.end(), '\n', '\r');
    return out;
}

void SeText::Paste(std::string_view clip)
{
    std::string text;
    text.reserve(clip.size());
    for (size_t i = 0; i < clip.size(); ++i) {
        if (clip[i] == '\r') {
            text.push_back('\n');
            if (i + 1 < clip.size() && clip[i + 1] == '\n')
                ++i;
        } else {
            text.push_back(clip[i]);
        }
    }
    SaveCurrLine();
    SePosRec const caret { m_currentLine, m_caret };
    // Without a selection both offsets are the caret's, which makes the replacement a plain
    // insertion.
    uint32_t const from = HasSelection() ? Offset(SelectionFirst()) : Offset(caret);
    uint32_t const to = HasSelection() ? Offset(SelectionLast()) : from;
    Replace(from, to, ExpandTabs(text));
}

uint32_t SeText::Key(uint8_t code)
{
    switch (code) {
    case 8: {
        if (DeleteSelection())
            return kKeyLines;
        if (m_caret > 0) {
            // Stays within the line, so the table is left alone until the next write-back.
            m_current.erase(size_t(m_caret - 1), 1);
            --m_caret;
            m_currentDirty = m_modified = true;
            MeasureLine(m_currentLine);
            UpdateWidest();
            return kKeyLine;
        }
        if (m_currentLine == 0)
            return kKeyIgnored;
        SaveCurrLine();
        uint32_t const join = m_lines[size_t(m_currentLine)].start - 1; // The previous line's feed.
        // Removing only the feed leaves the caret where the two lines meet: with "ab" above "cd"
        // it ends at column 2 of "abcd".
        Replace(join, join + 1, {});
        return kKeyLines | kKeyMoved;
    }
    case 9: {
        bool const lines = DeleteSelection();
        // If a selection was deleted, the buffer and caret have been reloaded by now, so the
        // spaces go in where it began.
        m_current.insert(size_t(m_caret), size_t(kTabWidth), ' ');
        m_caret += kTabWidth;
        m_currentDirty = m_modified = true;
        MeasureLine(m_currentLine);
        UpdateWidest();
        return kKeyLine | (lines ? uint32_t(kKeyLines) : 0u);
    }
    case 13: {
        DeleteSelection();
        size_t indent = 0;
        while (indent < m_current.size() && (m_current[indent] == ' ' || m_current[indent] == '\t'))
            ++indent;
        // The feed and the copied indent go in as one replacement, which leaves the caret after
        // the indent on the new line.
        std::string insert(1, '\n');
        insert.append(m_current, 0, indent);
        SaveCurrLine();
        uint32_t const at = Offset({ m_currentLine, m_caret });
        Replace(at, at, insert);
        return kKeyLines | kKeyMoved;
    }
    case 28:
    case 29:
        // A horizontal move drops the selection, and the clamp below keeps the caret from crossing
        // into a neighbouring line.
        m_anchor = m_end = SePosRec {};
        m_caret = std::clamp<int32_t>(m_caret + (code == 28 ? -1 : 1), 0, int32_t(m_current.size()));
        return kKeyCaret;
    case 30:
    case 31: {
        int32_t const target = m_currentLine + (code == 30 ? -1 : 1);
        // At the first or last line nothing is written back or changed.
        if (target < 0 || target >= LineCount())
            return kKeyIgnored;
        SetCurrLine(target);
        return kKeyMoved;
    }
    default:
        // Only printable ASCII gets past this test, so a typed character can never put a line feed
        // into the buffer.
        if (code < 32 || code > 126)
            return kKeyIgnored;
        bool const lines = DeleteSelection();
        m_current.insert(size_t(m_caret), 1, char(code));
        ++m_caret;
        m_currentDirty = m_modified = true;
        MeasureLine(m_currentLine);
        UpdateWidest();
        return kKeyLine | (lines ? uint32_t(kKeyLines) : 0u);
    }
}

}
