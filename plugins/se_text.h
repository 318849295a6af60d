#pragma once
// The script editor's text: one block of Mac Roman text with line feeds between lines, a table of
// the lines (offsets into the block, never addresses, so growing the block leaves it valid), the
// line holding the caret edited in a buffer of its own and written back before anything reads
// the block or moves to another line, and a selection. It draws nothing: the window asks it for
// lines and widths, and tells it the keys. Lines, columns and widths are 32-bit throughout, so a
// long script or a wide line cannot wrap a counter.
//
// Widths come from the measure procedure given at construction; each line's width is kept until
// the line changes, so a keystroke or a move to another line measures one line, not the text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plugins {

struct SeLineRec {
    uint32_t start;  // Offset of the line's first character in the text.
    uint32_t length; // Characters, without the line feed.
};

// A position in the text: line, and column within the line.
struct SePosRec {
    int32_t line;
    int32_t column;
    friend bool operator==(SePosRec const&, SePosRec const&) = default;
};

class SeText {
public:
    // Width in pixels of count characters at text.
    using MeasureProc = int32_t (*)(void* context, char const* text, int32_t count);

    SeText(MeasureProc measure, void* context);

    // Replaces the whole text: each tab becomes the spaces up to the next multiple of 4 columns.
    // Line 0 becomes current, the caret at its start, no selection, not modified.
    void SetText(std::string_view text);
    // The whole text with the current line written back.
    std::string const& Text();

    int32_t LineCount() const { return int32_t(m_lines.size()); }
    // A line's characters (the current line from its buffer).
    std::string_view Line(int32_t line) const;
    int32_t LineWidth(int32_t line);
    // Width of the first count characters of line.
    int32_t ColumnX(int32_t line, int32_t count) const;
    // The column whose left edge lies nearest x pixels into line.
    int32_t ColumnAt(int32_t line, int32_t x) const;
    int32_t WidestLine() const { return m_widest; }

    int32_t CurrentLine() const { return m_currentLine; }
    int32_t CaretColumn() const { return m_caret; }
    // Writes the current line back and makes line (clamped to the last) current; the caret
    // column is kept, clamped to the new line.
    void SetCurrLine(int32_t line);
    void SetCaret(int32_t line, int32_t column);

    SePosRec Anchor() const { return m_anchor; }
    SePosRec End() const { return m_end; }
    bool HasSelection() const { return !(m_anchor == m_end); }
    void SetSelection(SePosRec anchor, SePosRec end);
    // The selection's first and last positions.
    SePosRec SelectionFirst() const;
    SePosRec SelectionLast() const;
    // Deletes the selection (when there is one); the caret and an empty selection at its start.
    bool DeleteSelection();
    // The selected characters with carriage returns between the lines, as the clipboard has them.
    std::string SelectedText();
    // Replaces the selection with text from the clipboard: CR LF and CR become LF. The caret ends
    // after the inserted text.
    void Paste(std::string_view clip);

    // What a key did.
    enum : uint32_t {
        kKeyIgnored = 0,
        kKeyCaret = 1,    // The caret moved within the current line.
        kKeyLine = 2,     // The current line's characters changed.
        kKeyLines = 4,    // Lines came or went: everything from the current line down changed.
        kKeyMoved = 8,    // Another line became current.
    };
    // Handles one character code: 8 deletes backwards (joining lines at column 0), 9 inserts four
    // spaces, 13 splits the line keeping its indent, 28 to 31 move the caret, 32 to 126 insert.
    // Every other code does nothing.
    uint32_t Key(uint8_t code);

    bool Modified() const { return m_modified; }
    void SetModified(bool modified) { m_modified = modified; }

private:
    void SaveCurrLine();
    void LoadCurrLine();
    // Rebuilds the line table after an edit that replaced oldCount lines from first by newCount
    // lines; the other lines keep their measured widths.
    void Reflow(int32_t first, int32_t oldCount, int32_t newCount);
    void MeasureLine(int32_t line);
    void UpdateWidest();
    uint32_t Offset(SePosRec pos) const;
    SePosRec PosOf(uint32_t offset) const;
    // Replaces the characters from..to of the (written back) text with text; the caret at the end.
    void Replace(uint32_t from, uint32_t to, std::string_view text);

    MeasureProc m_measure;
    void* m_context;
    std::string m_text;
    std::vector<SeLineRec> m_lines;
    std::vector<int32_t> m_widths;
    int32_t m_widest = 0;
    int32_t m_currentLine = 0;
    int32_t m_caret = 0;
    std::string m_current;     // The current line's characters, without the line feed.
    bool m_currentDirty = false;
    SePosRec m_anchor {};
    SePosRec m_end {};
    bool m_modified = false;
};

}
