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
// It is rewritten whole through a temporary file and a rename (mode 0600, since a URL may carry a
// password); bytes behind a shorter list stay and are ignored, since the count governs. A file
// that is damaged is left as it is and the bookmarks are unavailable for the run.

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
    // Saves and closes the file.
    ~BookMarkCls();
    BookMarkCls(BookMarkCls const&) = delete;
    BookMarkCls& operator=(BookMarkCls const&) = delete;

    int32_t GetError() const { return m_error; }
    uint32_t Count() const { return uint32_t(m_table.size()); }

    // Rewrites the file; wrPermErr in a second running copy (which reads but never writes).
    OSErr Save();
    // Appends a bookmark (name cut to 128 characters, URL to 255) and its menu item; memFullErr
    // when the table cannot grow (nothing is added). Does not save.
    OSErr Add(char const* name, char const* url);
    // Replaces both texts and renames the menu item; paramErr for an index outside the list.
    OSErr Change(int32_t index, char const* name, char const* url);
    // Removes the bookmark and its menu item; the later ones move down. An index outside the list
    // changes nothing.
    OSErr Delete(int32_t index);
    // Copies the texts into buffers of at least 129 and 256 bytes; fnfErr for index >= count.
    OSErr Get(int32_t index, char* name, char* url) const;
    // True when some bookmark's URL equals url byte for byte (letter case counts).
    bool CheckURL(char const* url) const;

private:
    OSErr bmOpen();
    OSErr bmFreshList(bool withCookieWorld);
    void bmFillMenu();

    int32_t m_error { 0 };
    short m_menu { 0 };
    short m_fileRef { 0 };
    bool m_readOnly { false };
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
