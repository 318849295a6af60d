// The bookmarks: the table, its file and the bookmarks menu.

#include "shell/ma_bookmarks.h"
#include "platform/files/files.h"
#include "platform/mac_errors.h"
#include "platform/menu/menu.h"
#include "platform/pstring.h"
#include "shell/dvf_files.h"
#include "shell/ma_prefs.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

BookMarkCls* maBookmarks = nullptr;

namespace {

constexpr OSType kBmCreator = FourCC("DvBr");
constexpr OSType kBmFileType = FourCC("BKMK");
constexpr unsigned char kBmFileName[] = "\x09" "bookmarks";
constexpr size_t kBmInitialCapacity = 10;
constexpr size_t kBmGrowth = 5;
// A bookmarks file is a few kilobytes; one past this is not ours to load.
constexpr long kBmMaxFileSize = 64L << 20;
// The smallest stored bookmark: two lengths of zero.
constexpr size_t kBmMinRecord = 4;
// How long a save waits for another running copy's write to end: at most 50 × 4 ms.
constexpr int kBmLockAttempts = 50;
constexpr int kBmLockWaitMs = 4;

template<size_t N>
void bmCopy(char (&field)[N], char const* text)
{
    size_t n = text ? strnlen(text, N - 1) : 0;
    memcpy(field, text, n);
    memset(field + n, 0, N - n);
}

BmRec bmRecord(char const* name, char const* url)
{
    BmRec r;
    bmCopy(r.name, name);
    bmCopy(r.url, url);
    return r;
}

// Reads u16 length-prefixed text into field (cut to the field, always terminated).
template<size_t N>
bool bmReadText(uint8_t const*& p, uint8_t const* end, char (&field)[N])
{
    if (end - p < 2)
        return false;
    size_t length = size_t(p[0]) << 8 | p[1];
    p += 2;
    if (size_t(end - p) < length)
        return false;
    size_t keep = std::min(length, N - 1);
    memcpy(field, p, keep);
    memset(field + keep, 0, N - keep);
    p += length;
    return true;
}

void bmPutText(std::vector<uint8_t>& out, char const* text, size_t field)
{
    size_t n = strnlen(text, field - 1) + 1;
    out.push_back(uint8_t(n >> 8));
    out.push_back(uint8_t(n));
    out.insert(out.end(), text, text + n - 1);
    out.push_back(0);
}

}

OSErr shell::BmParse(uint8_t const* data, size_t size, std::vector<BmRec>* out)
{
    out->clear();
    if (size < 4)
        return eofErr;
    uint32_t count = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
    if (count > (size - 4) / kBmMinRecord)
        return eofErr;
    try {
        out->reserve(count);
    } catch (std::bad_alloc const&) {
        return memFullErr;
    }
    uint8_t const* p = data + 4;
    uint8_t const* const end = data + size;
    for (uint32_t i = 0; i < count; ++i) {
        BmRec r;
        if (!bmReadText(p, end, r.name) || !bmReadText(p, end, r.url)) {
            out->clear();
            return eofErr;
        }
        out->push_back(r);
    }
    return noErr;
}

std::vector<uint8_t> shell::BmSerialize(BmRec const* records, size_t count)
{
    std::vector<uint8_t> out;
    out.reserve(4 + count * 32);
    uint32_t n = uint32_t(count);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(n >> shift));
    for (size_t i = 0; i < count; ++i) {
        bmPutText(out, records[i].name, kBmNameSize);
        bmPutText(out, records[i].url, kBmURLSize);
    }
    return out;
}

BookMarkCls::BookMarkCls(short menu)
{
    try {
        m_error = bmOpen();
    } catch (std::bad_alloc const&) {
        m_error = memFullErr;
    }
    if (m_error != noErr) {
        m_table.clear();
        m_table.shrink_to_fit();
        return;
    }
    if (menu != 0) {
        m_menu = menu;
        bmFillMenu();
    }
}

BookMarkCls::~BookMarkCls()
{
    if (m_error == noErr && m_unsaved)
        (void)Save(); // Ignored: the run is ending and nobody is left to tell.
}

OSErr BookMarkCls::bmOpen()
{
    short vRefNum = 0;
    long dirID = 0;
    if (OSErr err = MaGetPrefsFolder(&vRefNum, &dirID); err != noErr)
        return err;
    OSErr err = FSMakeFSSpec(vRefNum, dirID, kBmFileName, &m_spec);
    if (err != noErr && err != fnfErr)
        return err;
    m_haveSpec = true;
    if (err == fnfErr) {
        // The first run.
        if (err = FSpCreate(&m_spec, kBmCreator, kBmFileType, 0); err != noErr && err != dupFNErr)
            return err;
        return bmFreshList(true);
    }
    long size = 0;
    err = bmReadFile(&m_table, &size);
    // An empty file (a count that cannot be read) becomes the built-in list.
    if (err == eofErr && size < 4)
        return bmFreshList(false);
    return err;
}

// Reads and parses the whole file; *size is its length (0 when it could not be told).
OSErr BookMarkCls::bmReadFile(std::vector<BmRec>* out, long* size) const
{
    *size = 0;
    // Reading takes no lock: a writer renames a whole new file over the old one.
    short ref = 0;
    if (OSErr err = FSpOpenDF(&m_spec, fsRdPerm, &ref); err != noErr)
        return err;
    OSErr err = GetEOF(ref, size);
    std::vector<uint8_t> bytes;
    if (err == noErr && *size > kBmMaxFileSize)
        err = eofErr;
    if (err == noErr) {
        bytes.assign(size_t(*size), 0);
        long count = *size;
        err = FSRead(ref, &count, bytes.data());
        if (err == eofErr || (err == noErr && count != *size))
            err = count == *size ? noErr : eofErr;
    }
    (void)FSClose(ref); // Ignored: it was only read.
    if (err != noErr)
        return err;
    return shell::BmParse(bytes.data(), bytes.size(), out);
}

// Takes in what another running copy saved since this one last read or wrote the file. A change
// of ours that no save has written yet is newer than the file: it is kept for the next save.
OSErr BookMarkCls::bmSync()
{
    if (!m_haveSpec || m_unsaved)
        return noErr;
    std::vector<BmRec> now;
    long size = 0;
    OSErr err = bmReadFile(&now, &size);
    if (err == fnfErr)
        return noErr; // Removed meanwhile: the next save makes it again from the list here.
    if (err != noErr)
        return err;
    bool same = now.size() == m_table.size()
        && std::equal(now.begin(), now.end(), m_table.begin(), [](BmRec const& a, BmRec const& b) {
               return strcmp(a.name, b.name) == 0 && strcmp(a.url, b.url) == 0;
           });
    if (same)
        return noErr;
    bmEmptyMenu();
    m_table = std::move(now);
    bmFillMenu();
    bmChanged();
    return noErr;
}

OSErr BookMarkCls::Refresh()
{
    if (m_error != noErr)
        return m_error;
    return bmSync();
}

// The index of the bookmark equal to wanted nearest to near, or -1.
int32_t BookMarkCls::bmFind(BmRec const& wanted, int32_t near) const
{
    int32_t best = -1;
    for (size_t i = 0; i < m_table.size(); ++i) {
        if (strcmp(m_table[i].name, wanted.name) != 0 || strcmp(m_table[i].url, wanted.url) != 0)
            continue;
        if (best < 0 || std::abs(int32_t(i) - near) < std::abs(best - near))
            best = int32_t(i);
    }
    return best;
}

OSErr BookMarkCls::bmFreshList(bool withCookieWorld)
{
    m_table.clear();
    m_table.reserve(kBmInitialCapacity);
    if (withCookieWorld && maPrefs && maPrefs->haveCookieDefault()) {
        char const* url = maPrefs->getCookieDefaultURL();
        char const* name = maPrefs->getCookieDefaultName();
        // A cookie that named no world is listed by its URL.
        m_table.push_back(bmRecord(name[0] ? name : url, url));
    }
    m_table.push_back(bmRecord(kPfFactoryWorldName, kPfFactoryWorld));
    return Save();
}

void BookMarkCls::bmFillMenu()
{
    MenuRef menu = m_menu ? GetMenuHandle(MenuID(m_menu)) : nullptr;
    if (!menu)
        return;
    for (size_t i = 0; i < m_table.size(); ++i) {
        Str255 text;
        platform::ToPascal(m_table[i].name, text);
        (void)InsertMenuItemText(menu, text, MenuItemIndex(i + 2)); // Ignored: a missing item only hides a bookmark.
    }
}

void BookMarkCls::bmEmptyMenu()
{
    MenuRef menu = m_menu ? GetMenuHandle(MenuID(m_menu)) : nullptr;
    if (!menu)
        return;
    for (int16_t item = CountMenuItems(menu); item >= 3; --item)
        DeleteMenuItem(menu, item);
}

void BookMarkCls::bmChanged()
{
    if (m_changed)
        m_changed();
}

OSErr BookMarkCls::Save()
{
    if (!m_haveSpec)
        return rfNumErr;
    // Another copy holds the file only while it writes it: wait for it a little.
    short ref = 0;
    OSErr err = noErr;
    for (int attempt = 0; attempt < kBmLockAttempts; ++attempt) {
        err = FSpOpenDF(&m_spec, fsRdWrPerm, &ref);
        if (err == fnfErr) {
            // Removed meanwhile: made again.
            if (OSErr made = FSpCreate(&m_spec, kBmCreator, kBmFileType, 0); made != noErr && made != dupFNErr)
                return made;
            err = FSpOpenDF(&m_spec, fsRdWrPerm, &ref);
        }
        if (err != opWrErr)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kBmLockWaitMs));
    }
    if (err != noErr)
        return err;
    std::vector<uint8_t> bytes = shell::BmSerialize(m_table.data(), m_table.size());
    err = platform::ReplaceFileWhole(ref, bytes.data(), bytes.size());
    (void)FSClose(ref); // Ignored: the new file is written and synced, or err says why not.
    if (err == noErr)
        m_unsaved = false;
    return err;
}

OSErr BookMarkCls::Add(char const* name, char const* url)
{
    if (!name || !url)
        return paramErr;
    if (OSErr err = bmSync(); err != noErr)
        return err;
    try {
        if (m_table.size() == m_table.capacity())
            m_table.reserve(m_table.capacity() + kBmGrowth);
        m_table.push_back(bmRecord(name, url));
    } catch (std::bad_alloc const&) {
        return memFullErr;
    }
    m_unsaved = true;
    if (MenuRef menu = m_menu ? GetMenuHandle(MenuID(m_menu)) : nullptr) {
        Str255 text;
        platform::ToPascal(m_table.back().name, text);
        (void)InsertMenuItemText(menu, text, MenuItemIndex(m_table.size() + 1)); // Ignored: see bmFillMenu.
    }
    bmChanged();
    return noErr;
}

OSErr BookMarkCls::Change(int32_t index, char const* name, char const* url, int32_t* at)
{
    if (index < 0 || size_t(index) >= m_table.size() || !name || !url)
        return paramErr;
    BmRec const old = m_table[size_t(index)];
    if (OSErr err = bmSync(); err != noErr)
        return err;
    index = bmFind(old, index);
    if (index < 0)
        return fnfErr;
    m_table[size_t(index)] = bmRecord(name, url);
    m_unsaved = true;
    if (at)
        *at = index;
    if (MenuRef menu = m_menu ? GetMenuHandle(MenuID(m_menu)) : nullptr) {
        Str255 text;
        platform::ToPascal(m_table[size_t(index)].name, text);
        SetMenuItemText(menu, int16_t(index + 3), text);
    }
    bmChanged();
    return noErr;
}

OSErr BookMarkCls::Delete(int32_t index)
{
    if (index < 0 || size_t(index) >= m_table.size())
        return noErr;
    BmRec const old = m_table[size_t(index)];
    if (OSErr err = bmSync(); err != noErr)
        return err;
    index = bmFind(old, index);
    if (index < 0)
        return noErr;
    m_table.erase(m_table.begin() + index);
    m_unsaved = true;
    if (MenuRef menu = m_menu ? GetMenuHandle(MenuID(m_menu)) : nullptr)
        DeleteMenuItem(menu, int16_t(index + 3));
    bmChanged();
    return noErr;
}

OSErr BookMarkCls::Get(int32_t index, char* name, char* url) const
{
    if (index < 0 || size_t(index) >= m_table.size())
        return fnfErr;
    if (name)
        memcpy(name, m_table[size_t(index)].name, kBmNameSize);
    if (url)
        memcpy(url, m_table[size_t(index)].url, kBmURLSize);
    return noErr;
}

bool BookMarkCls::CheckURL(char const* url) const
{
    if (!url)
        return false;
    return std::any_of(m_table.begin(), m_table.end(), [url](BmRec const& r) { return strcmp(r.url, url) == 0; });
}

bool MaBookmarkGateAllows(char const* url)
{
    if (!maPrefs || !maPrefs->contentSettings.onlyBookmarked)
        return true;
    return maBookmarks && maBookmarks->CheckURL(url);
}
