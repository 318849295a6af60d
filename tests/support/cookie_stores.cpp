// Browser cookie stores made by the tests and benchmarks.

#include "support/cookie_stores.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

constexpr int64_t kMicros = 1000000;
// Chromium counts time from 1601-01-01, Unix from 1970-01-01. The gap is 134774 days of 86400
// seconds.
constexpr int64_t kSeconds1601To1970 = 11644473600;

// Runs SQL that must succeed. A failure prints the statement and aborts the whole process, so no
// test goes on with a half-made store.
void exec(sqlite3* db, char const* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        fprintf(stderr, "cookie store: %s: %s\n", sql, err ? err : "?");
        sqlite3_free(err);
        abort();
    }
}

sqlite3* openFresh(std::string const& path)
{
    fs::create_directories(fs::path(path).parent_path());
    // The side files must go along with the database: SQLite could otherwise take a leftover
    // write-ahead log for part of the new file. Removing a file that does not exist is not an
    // error.
    fs::remove(path);
    fs::remove(path + "-wal");
    fs::remove(path + "-shm");
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        abort();
    return db;
}

// Columns a browser's table has besides the ones the search reads, so the rows are of real width.
constexpr char kFirefoxTable[] = "create table moz_cookies (id integer primary key, originAttributes text not null default '', "
                                 "name text, value text, host text, path text, expiry integer, lastAccessed integer, "
                                 "creationTime integer, isSecure integer, isHttpOnly integer, sameSite integer)";
// Parameter 5 is used twice, so the last access and the creation time are equal.
constexpr char kFirefoxInsert[] = "insert into moz_cookies (name, value, host, path, expiry, lastAccessed, creationTime, "
                                  "isSecure, isHttpOnly, sameSite) values (?1, ?2, ?3, '/', ?4, ?5, ?5, 0, 0, 0)";
constexpr char kChromeTable[] = "create table cookies (creation_utc integer not null, host_key text not null, top_frame_site_key "
                                "text not null default '', name text not null, value text not null, encrypted_value blob "
                                "default '', path text not null default '/', expires_utc integer not null default 0, "
                                "is_secure integer not null default 0, is_httponly integer not null default 0, "
                                "last_access_utc integer not null, has_expires integer not null default 1)";
// The parameters are numbered in the order insertChrome binds them, not in column order; parameter
// 4 fills both the creation and the last access time.
constexpr char kChromeInsert[] = "insert into cookies (creation_utc, host_key, name, value, encrypted_value, last_access_utc) "
                                 "values (?4, ?1, ?2, ?3, ?5, ?4)";

void insertFirefox(sqlite3* db, CookieRowRec const& r)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, kFirefoxInsert, -1, &st, nullptr) != SQLITE_OK)
        abort();
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the binding does not depend
    // on how long the row lives.
    sqlite3_bind_text(st, 1, r.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, r.value.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, r.host.c_str(), -1, SQLITE_TRANSIENT);
    // Expiry is in seconds, a year after the last access, while the access time is in
    // microseconds. A row at 1609459200 expires at 1640995200 and was last accessed at
    // 1609459200000000.
    sqlite3_bind_int64(st, 4, r.unixSeconds + 86400 * 365);
    sqlite3_bind_int64(st, 5, r.unixSeconds * kMicros);
    if (sqlite3_step(st) != SQLITE_DONE)
        abort();
    sqlite3_finalize(st);
}

void insertChrome(sqlite3* db, CookieRowRec const& r)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, kChromeInsert, -1, &st, nullptr) != SQLITE_OK)
        abort();
    sqlite3_bind_text(st, 1, r.host.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, r.name.c_str(), -1, SQLITE_TRANSIENT);
    // The value goes into exactly one of the two columns: as text here, or behind a "v10" prefix
    // in the blob. Nothing is encrypted in this function, so the caller's bytes follow the prefix
    // as given.
    sqlite3_bind_text(st, 3, r.encrypted ? "" : r.value.c_str(), -1, SQLITE_TRANSIENT);
    // The shift to 1601 is made in seconds, before scaling: 1609459200 becomes 13253932800, stored
    // as 13253932800000000.
    sqlite3_bind_int64(st, 4, (r.unixSeconds + kSeconds1601To1970) * kMicros);
    std::string blob = r.encrypted ? "v10" + r.value : std::string();
    sqlite3_bind_blob(st, 5, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE)
        abort();
    sqlite3_finalize(st);
}

// Builds rows that are the same on each run. Names, values and times differ from row to row, but
// hosts repeat after 97: row 98 is c98 on site1.example, at kCookieEpoch + 98.
std::vector<CookieRowRec> fillerRows(int filler)
{
    std::vector<CookieRowRec> out;
    out.reserve(size_t(filler));
    // Appended rather than "x" + std::to_string(...): GCC 12's optimiser warns of an overlap
    // (-Wrestrict) in the inlined concatenation that cannot happen.
    for (int i = 0; i < filler; ++i) {
        std::string host = "site";
        host.append(std::to_string(i % 97)).append(".example");
        std::string value = "v";
        value.append(std::to_string(i)).append("-0123456789abcdef");
        std::string name = "c";
        name.append(std::to_string(i));
        out.push_back({ std::move(host), std::move(value), kCookieEpoch + i, std::move(name) });
    }
    return out;
}

}

std::string CookieValue(std::string const& name, std::string const& url)
{
    std::string plain = "name=\"" + name + "\"&url=\"" + url + "\"";
    std::string out;
    for (unsigned char c : plain) {
        if (c == '"' || c == ':' || c == '/' || c == ' ' || c == '%') {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

void MakeFirefoxStore(std::string const& path, std::vector<CookieRowRec> const& rows, int filler)
{
    sqlite3* db = openFresh(path);
    exec(db, kFirefoxTable);
    exec(db, "create index moz_basedomain on moz_cookies (host, originAttributes)");
    // One transaction around all inserts, since SQLite would otherwise commit each row separately,
    // which is slow with much filler. The filler goes in first, so the caller's rows get the
    // highest ids.
    exec(db, "begin");
    for (auto const& r : fillerRows(filler))
        insertFirefox(db, r);
    for (auto const& r : rows)
        insertFirefox(db, r);
    exec(db, "commit");
    sqlite3_close(db);
}

void MakeChromeStore(std::string const& path, std::vector<CookieRowRec> const& rows, int filler)
{
    sqlite3* db = openFresh(path);
    exec(db, kChromeTable);
    // As in the Firefox store, one transaction holds the filler and then the caller's rows.
    exec(db, "begin");
    for (auto const& r : fillerRows(filler))
        insertChrome(db, r);
    for (auto const& r : rows)
        insertChrome(db, r);
    exec(db, "commit");
    sqlite3_close(db);
}

void MakeFirefoxText(std::string const& path, std::vector<CookieRowRec> const& rows)
{
    fs::create_directories(fs::path(path).parent_path());
    // Binary mode keeps the line ends as a bare newline on Windows too. The row's encrypted flag
    // has no effect in this format.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "# Netscape HTTP Cookie File\n";
    for (auto const& r : rows)
        out << r.host << "\tTRUE\t/\tFALSE\t" << r.unixSeconds << "\t" << r.name << "\t" << r.value << "\n";
}

// The order of steps matters: the log mode is set first, then the table and filler are written and
// moved into the main file, and only then is the store locked.
HeldFirefoxStore::HeldFirefoxStore(std::string const& path, int filler)
{
    m_db = openFresh(path);
    exec(m_db, "pragma journal_mode = wal");
    // Turns off the automatic checkpoint, which would otherwise move rows from the log into the
    // main file once the log had grown enough.
    exec(m_db, "pragma wal_autocheckpoint = 0");
    exec(m_db, kFirefoxTable);
    exec(m_db, "begin");
    for (auto const& r : fillerRows(filler))
        insertFirefox(m_db, r);
    exec(m_db, "commit");
    // The table itself reaches the main file; the rows added later stay in the log.
    exec(m_db, "pragma wal_checkpoint(truncate)");
    exec(m_db, "pragma locking_mode = exclusive");
    exec(m_db, "begin immediate");
    exec(m_db, "commit");
}

HeldFirefoxStore::~HeldFirefoxStore()
{
    if (m_db) {
        // Closing would checkpoint the log into the file; the test's folder goes anyway.
        sqlite3_close(m_db);
    }
}

void HeldFirefoxStore::Add(CookieRowRec const& row)
{
    // No transaction is open here, so the insert commits by itself and the row is in the log when
    // Add returns.
    insertFirefox(m_db, row);
}

}
