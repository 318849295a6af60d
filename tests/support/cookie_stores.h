#pragma once
// Browser cookie stores made by the tests and benchmarks, in the layouts the cookie search reads:
// a Firefox "cookies.sqlite" (moz_cookies), a Chromium "Cookies" (cookies, with encrypted values)
// and a Firefox "cookies.txt". No browser is involved: the files are written by our own code.

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace testsupport {

// Unix seconds of 2021-01-01, a plausible "now" for stores.
constexpr int64_t kCookieEpoch = 1609459200;

struct CookieRowRec {
    std::string host;           // Firefox host, Chromium host_key, the text store's domain.
    std::string value;          // Empty with encrypted: the value is in encrypted_value (Chromium).
    int64_t unixSeconds = 0;    // Last access (databases) or expiry (text store).
    std::string name = "defaultbrelm";
    bool encrypted = false;
};

// A cookie value as a page of the service sets it: name and url pairs, percent-escaped.
std::string CookieValue(std::string const& name, std::string const& url);

// Makes the folders above path; writes the store (replacing any). filler adds that many other
// cookies (other names and hosts) to a database.
void MakeFirefoxStore(std::string const& path, std::vector<CookieRowRec> const& rows, int filler = 0);
void MakeChromeStore(std::string const& path, std::vector<CookieRowRec> const& rows, int filler = 0);
void MakeFirefoxText(std::string const& path, std::vector<CookieRowRec> const& rows);

// A Firefox store held as a running browser holds it: write-ahead log, exclusive locking mode, an
// open connection, and the rows given to Add only in the log (never checkpointed).
class HeldFirefoxStore {
public:
    // filler other cookies go into the file itself, before the store is held.
    explicit HeldFirefoxStore(std::string const& path, int filler = 0);
    ~HeldFirefoxStore();
    HeldFirefoxStore(HeldFirefoxStore const&) = delete;
    HeldFirefoxStore& operator=(HeldFirefoxStore const&) = delete;
    bool ok() const { return m_db != nullptr; }
    void Add(CookieRowRec const& row);

private:
    sqlite3* m_db = nullptr;
};

}
