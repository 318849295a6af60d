#pragma once
// The bookmarks: the user's list of worlds, each a name and a world URL, kept in the file
// "bookmarks" in the preferences folder and shown in the bookmarks menu (bookmark i is item i + 3,
// after the menu's two fixed items). One instance, maBookmarks, made by start-up after the
// preferences; a construction that fails leaves GetError() non-zero and the object unusable.
//
// The file (every number big-endian):
//   offset  size  content
//   0       4     u32: number of bookmarks
//   4       ...   per bookmark: u16 length of the name with its zero byte, the name and the zero
//                 byte; u16 length of the URL with its zero byte, the URL and the zero byte
// It is written whole through a temporary file and a rename, mode 0600 whatever the old file's
// (a URL may carry a password), so nothing of a deleted bookmark stays behind in a tail. The file
// is held (locked) only while it is written: two running copies of the program on one home both
// edit it, and each change first reads the file again, so that neither loses the other's
// bookmarks. A file that is damaged is left as it is: at start-up the bookmarks are then
// unavailable for the run; later, the change that met it is refused.

#include "platform/files/files.h"
#include "platform/mac_types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kBmNameSize = 129; // At most 128 characters and the zero byte.
constexpr size_t kBmURLSize = 256;  // At most 255 characters and the zero byte.

struct BmRec {
    char name[kBmNameSize];
    char url[kBmURLSize];
};

class BookMarkCls {
public:
    // Loads "bookmarks", or makes it on the first run (the browsers' cookie world when the
    // preferences found one, then the built-in world), and fills menu `menu` (0: no menu).
    explicit BookMarkCls(short menu);
    // Saves a change whose save failed; every other change was saved when it was made.
    ~BookMarkCls();
    BookMarkCls(BookMarkCls const&) = delete;
    BookMarkCls& operator=(BookMarkCls const&) = delete;

    int32_t GetError() const { return m_error; }
    uint32_t Count() const { return uint32_t(m_table.size()); }

    // Writes the list as it is in memory (waiting briefly while another copy writes the file).
    OSErr Save();
    // The edits first take in what another running copy saved meanwhile (the list and the menu
    // follow the file); a file found damaged refuses the edit with its error. None of them saves.
    // Appends a bookmark (name cut to 128 characters, URL to 255) and its menu item; memFullErr
    // when the table cannot grow (nothing is added).
    OSErr Add(char const* name, char const* url);
    // Replaces both texts of the bookmark at index (as the caller last saw the list: when another
    // copy moved it, it is found where it went) and renames the menu item; paramErr for an index
    // outside the list, fnfErr when that bookmark is gone from the file. *at (when given) gets
    // the index it has now.
    OSErr Change(int32_t index, char const* name, char const* url, int32_t* at = nullptr);
    // Removes the bookmark at index (found as for Change) and its menu item; the later ones move
    // down. An index outside the list, or a bookmark already gone, changes nothing.
    OSErr Delete(int32_t index);
    // Reads the file again when another copy changed it; noErr also when nothing changed.
    OSErr Refresh();
    // Called after every change of the list, whoever made it (one watcher: the open-connection
    // window), so that what shows a list by row never acts on another bookmark.
    using ChangeProc = void (*)();
    void SetChangeProc(ChangeProc proc) { m_changed = proc; }
    // Copies the texts into buffers of at least 129 and 256 bytes; fnfErr for index >= count.
    OSErr Get(int32_t index, char* name, char* url) const;
    // True when some bookmark's URL equals url byte for byte (letter case counts).
    bool CheckURL(char const* url) const;

private:
    OSErr bmOpen();
    OSErr bmFreshList(bool withCookieWorld);
    OSErr bmReadFile(std::vector<BmRec>* out, long* size) const;
    OSErr bmSync();
    int32_t bmFind(BmRec const& wanted, int32_t near) const;
    void bmFillMenu();
    void bmEmptyMenu();
    void bmChanged();

    int32_t m_error { 0 };
    short m_menu { 0 };
    FSSpec m_spec {};
    bool m_haveSpec { false };
    bool m_unsaved { false }; // A change that no save has written yet.
    ChangeProc m_changed { nullptr };
    std::vector<BmRec> m_table;
};

extern BookMarkCls* maBookmarks;

// The only-bookmarked content gate: true when a chat window may connect to url, that is when the
// content setting allowing only bookmarked worlds is off, or url is exactly a bookmark's URL.
// With the setting on and the bookmarks unavailable for the run, nothing is allowed.
bool MaBookmarkGateAllows(char const* url);

namespace shell {

// Reads a bookmarks file's bytes into records. noErr; eofErr for fewer than the 4 bytes of the
// count; eofErr when a count, length or text runs past the end (nothing is trusted: the count is
// bounded by the bytes there are, texts are cut to their fields and always terminated).
OSErr BmParse(uint8_t const* data, size_t size, std::vector<BmRec>* out);
// The file's bytes for the records.
std::vector<uint8_t> BmSerialize(BmRec const* records, size_t count);

}
