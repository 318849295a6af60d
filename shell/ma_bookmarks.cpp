// The bookmarks: the table, its file and the bookmarks menu.

#include "shell/ma_bookmarks.h"
#include "platform/files/files.h"
#include "platform/mac_errors.h"
#include "platform/menu/menu.h"
#include "platform/pstring.h"
#include "shell/dvf_files.h"
#include "shell/ma_prefs.h"

#include <algorithm>
#include <cstring>
#include <new>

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
        if (m_fileRef)
            (void)FSClose(m_fileRef); // Ignored: nothing was written.
        m_fileRef = 0;
        return;
    }
    if (menu != 0) {
        m_menu = menu;
        bmFillMenu();
    }
}

BookMarkCls::~BookMarkCls()
{
    if (m_fileRef) {
        if (!m_readOnly)
            (void)Save(); // Ignored: the run is ending; every change was saved when it was made.
        (void)FSClose(m_fileRef); // Ignored: nothing is left to do with it.
    }
}

OSErr BookMarkCls::bmOpen()
{
    short vRefNum = 0;
    long dirID = 0;
    if (OSErr err = MaGetPrefsFolder(&vRefNum, &dirID); err != noErr)
        return err;
    FSSpec spec;
    OSErr err = FSMakeFSSpec(vRefNum, dirID, kBmFileName, &spec);
    if (err == fnfErr) {
        // The first run.
        if (err = FSpCreate(&spec, kBmCreator, kBmFileType, 0); err != noErr)
            return err;
        if (err = FSpOpenDF(&spec, fsRdWrPerm, &m_fileRef); err != noErr)
            return err;
        return bmFreshList(true);
    }
    if (err != noErr)
        return err;
    err = FSpOpenDF(&spec, fsRdWrPerm, &m_fileRef);
    if (err == opWrErr) {
        // Another running copy holds the file: read it, never write it.
        m_readOnly = true;
        err = FSpOpenDF(&spec, fsRdPerm, &m_fileRef);
    }
    if (err != noErr)
        return err;
    long size = 0;
    if (err = GetEOF(m_fileRef, &size); err != noErr)
        return err;
    if (size < 4) {
        // An empty file (a count that cannot be read) becomes the built-in list.
        if (m_readOnly)
            return eofErr;
        return bmFreshList(false);
    }
    if (size > kBmMaxFileSize)
        return eofErr;
    std::vector<uint8_t> bytes(size_t(size), 0);
    long count = size;
    if (err = SetFPos(m_fileRef, fsFromStart, 0); err != noErr)
        return err;
    if (err = FSRead(m_fileRef, &count, bytes.data()); err != noErr)
        return err;
    return shell::BmParse(bytes.data(), bytes.size(), &m_table);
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
    MenuRef menu = GetMenuHandle(MenuID(m_menu));
    if (!menu)
        return;
    for (size_t i = 0; i < m_table.size(); ++i) {
        Str255 text;
        platform::ToPascal(m_table[i].name, text);
        (void)InsertMenuItemText(menu, text, MenuItemIndex(i + 2)); // Ignored: a missing item only hides a bookmark.
    }
}

OSErr BookMarkCls::Save()
{
    if (!m_fileRef)
        return rfNumErr;
    if (m_readOnly)
        return wrPermErr;
    std::vector<uint8_t> bytes = shell::BmSerialize(m_table.data(), m_table.size());
    return platform::ReplaceFileHead(m_fileRef, bytes.data(), bytes.size());
}

OSErr BookMarkCls::Add(char const* name, char const* url)
{
    if (!name || !url)
        return paramErr;
    try {
        if (m_table.size() == m_table.capacity())
            m_table.reserve(m_table.capacity() + kBmGrowth);
        m_table.push_back(bmRecord(name, url));
    } catch (std::bad_alloc const&) {
        return memFullErr;
    }
    if (MenuRef menu = m_menu ? GetMenuHandle(MenuID(m_menu)) : nullptr) {
        Str255 text;
        platform::ToPascal(m_table.back().name, text);
        (void)InsertMenuItemText(menu, text, MenuItemIndex(m_table.size() + 1)); // Ignored: see bmFillMenu.
    }
    return noErr;
}

OSErr BookMarkCls::Change(int32_t index, char const* name, char const* url)
{
    if (index < 0 || size_t(index) >= m_table.size() || !name || !url)
        return paramErr;
    m_table[size_t(index)] = bmRecord(name, url);
    if (MenuRef menu = m_menu ? GetMenuHandle(MenuID(m_menu)) : nullptr) {
        Str255 text;
        platform::ToPascal(m_table[size_t(index)].name, text);
        SetMenuItemText(menu, int16_t(index + 3), text);
    }
    return noErr;
}

OSErr BookMarkCls::Delete(int32_t index)
{
    if (index < 0 || size_t(index) >= m_table.size())
        return noErr;
    m_table.erase(m_table.begin() + index);
    if (MenuRef menu = m_menu ? GetMenuHandle(MenuID(m_menu)) : nullptr)
        DeleteMenuItem(menu, int16_t(index + 3));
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
