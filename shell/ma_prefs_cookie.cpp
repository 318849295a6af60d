// The default world from the browsers' cookies. A page of the service can leave the cookie
// "defaultbrelm" (its value names a world and its URL); the newest such cookie of the service's own
// web domain becomes the factory default world. The stores are only read: a database in use is
// copied, with its write-ahead log, into a private folder and the copy is queried, since a running
// browser keeps its database locked and its newest rows in the log.

#include "shell/ma_prefs.h"
#include "shell/ma_services.h"
#include "platform/text/text.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr char kCookieName[] = "defaultbrelm";
constexpr char kWorldScheme[] = "brelm://";
// Seconds from 1601-01-01 (the Chromium clock's start) to 1970-01-01.
constexpr int64_t kSeconds1601To1970 = 11644473600;
// A text store larger than this is no cookie file we know.
constexpr std::uintmax_t kMaxTextStore = 64u << 20;

bool pfIsAddress(std::string const& host)
{
    if (host.find(':') != std::string::npos)
        return true; // IPv6.
    return std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The cookie domains that count for host: the host itself; for a name also the domain cookie of
// the host and of each parent domain of two labels or more. An address counts only exactly.
std::vector<std::string> pfCookieDomains(std::string const& host)
{
    std::vector<std::string> out;
    if (host.empty())
        return out;
    out.push_back(host);
    if (pfIsAddress(host))
        return out;
    out.push_back("." + host);
    for (size_t dot = host.find('.'); dot != std::string::npos; dot = host.find('.', dot + 1)) {
        std::string parent = host.substr(dot + 1);
        if (parent.find('.') == std::string::npos)
            break;
        out.push_back("." + parent);
    }
    return out;
}

std::string pfLower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool pfDomainCounts(std::string_view domain, std::vector<std::string> const& domains)
{
    std::string d = pfLower(domain);
    return std::find(domains.begin(), domains.end(), d) != domains.end();
}

int pfHexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%" and two hexadecimal digits become that byte; everything else ("+" too) stays.
std::string pfPercentDecode(char const* text)
{
    std::string out;
    size_t n = strlen(text);
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        int hi, lo;
        if (text[i] == '%' && i + 2 < n && (hi = pfHexDigit(text[i + 1])) >= 0 && (lo = pfHexDigit(text[i + 2])) >= 0) {
            out.push_back(char(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

template<size_t N>
void pfCopyField(char (&field)[N], std::string_view text)
{
    // A NUL decoded from "%00" ends the text there, as a C string would.
    size_t n = std::min(text.size(), N - 1);
    memcpy(field, text.data(), n);
    field[n] = '\0';
}

// A signed decimal number; text that is not one reads as 0, one out of range as the limit.
int64_t pfParseInt(char const* text)
{
    if (!text)
        return 0;
    char* end = nullptr;
    long long v = strtoll(text, &end, 10);
    if (end == text)
        return 0;
    return int64_t(v);
}

constexpr char kCopyPrefix[] = "brelm-cookie-copy-";

// The folders a private copy may be made in: the user's runtime folder (private and in memory),
// else the temporary folder. Both are searched for leftovers, since an earlier run may have had
// either.
std::vector<fs::path> pfCopyFolders()
{
    std::vector<fs::path> out;
    std::error_code ec;
    if (char const* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/' && fs::is_directory(runtime, ec))
        out.emplace_back(runtime);
    fs::path tmp = fs::temp_directory_path(ec);
    if (tmp.empty() || ec)
        tmp = "/tmp";
    out.push_back(tmp);
    return out;
}

// Copies a file into a new one that only its owner may read (the store holds every site's
// cookies, whatever mode the browser gave it). False, with nothing left, on any failure.
bool pfCopyPrivately(fs::path const& from, fs::path const& to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = out >= 0;
    char buf[65536];
    while (ok) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(out, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            done += std::max<ssize_t>(w, 0);
        }
    }
    close(in);
    if (out >= 0 && close(out) != 0)
        ok = false;
    if (!ok && out >= 0)
        unlink(to.c_str());
    return ok;
}

shell::PfCookieCopyProbe g_copyProbe = nullptr;

// Whether a folder holds nothing but what a private copy is made of: the store and the files the
// database keeps beside it. Anything else is not ours to remove.
bool pfHoldsOnlyACopy(fs::path const& folder)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string const name = it->path().filename().string();
        if (name != "store" && name != "store-wal" && name != "store-journal" && name != "store-shm")
            return false;
        if (!it->is_regular_file(ec) || it->is_symlink(ec))
            return false;
    }
    return !ec;
}

// A private copy of a database and its write-ahead log, made only while it is read; the folder
// goes with the object. The folder is held locked meanwhile, so that the start-up of another
// running copy, which removes what killed runs left behind, leaves it alone.
class PrivateCopy {
public:
    explicit PrivateCopy(fs::path const& store)
    {
        std::error_code ec;
        std::string templ = (pfCopyFolders().front() / (std::string(kCopyPrefix) + "XXXXXX")).string();
        if (!mkdtemp(templ.data())) // mode 0700
            return;
        m_dir = templ;
        m_lock = open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_lock >= 0)
            (void)flock(m_lock, LOCK_EX | LOCK_NB); // Ignored: a new folder nobody else can hold.
        fs::path copy = m_dir / "store";
        if (!pfCopyPrivately(store, copy))
            return;
        for (char const* suffix : { "-wal", "-journal" }) {
            fs::path side = store;
            side += suffix;
            if (fs::is_regular_file(side, ec)) {
                fs::path sideCopy = copy;
                sideCopy += suffix;
                // Without its log the copy is still a consistent, if older, database.
                (void)pfCopyPrivately(side, sideCopy);
            }
        }
        m_path = copy.string();
        if (g_copyProbe)
            g_copyProbe(m_path);
    }
    ~PrivateCopy()
    {
        if (!m_dir.empty()) {
            std::error_code ec;
            fs::remove_all(m_dir, ec);
        }
        if (m_lock >= 0)
            close(m_lock);
    }
    PrivateCopy(PrivateCopy const&) = delete;
    PrivateCopy& operator=(PrivateCopy const&) = delete;

    std::string const& Path() const { return m_path; }

private:
    fs::path m_dir;
    std::string m_path;
    int m_lock { -1 };
};

void pfReportSqlError(fs::path const& store, sqlite3* db, char const* what)
{
    fprintf(stderr, "Cookies: %s: %s: %s\n", store.c_str(), what, db ? sqlite3_errmsg(db) : "no memory");
}

// Runs a query that yields columns "value" and "lastAccessed" on a private copy of store, with
// the cookie domains bound as ?1, ?2, ..., and gives every row to the row callback.
// Whether a log or a journal with something in it lies beside the store: a browser is using it,
// and the newest rows may be there rather than in the file.
bool pfStoreInUse(fs::path const& store)
{
    for (char const* suffix : { "-wal", "-journal" }) {
        fs::path side = store;
        side += suffix;
        std::error_code ec;
        if (std::uintmax_t size = fs::file_size(side, ec); !ec && size > 0)
            return true;
    }
    return false;
}

// A read-only URI of a store that nothing else is writing: "immutable" takes no lock and makes
// no file beside it.
std::string pfImmutableURI(fs::path const& store)
{
    std::string uri = "file:";
    for (unsigned char c : store.string()) {
        if (c == '%' || c == '?' || c == '#' || c <= ' ' || c >= 0x7F) {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            uri += hex;
        } else {
            uri += char(c);
        }
    }
    return uri + "?immutable=1";
}

void pfQueryStore(PrefsCls* prefs, fs::path const& store, std::string const& sql, std::vector<std::string> const& domains)
{
    // A store in use is copied with its log, and the copy read (an immutable open would miss
    // the log; a plain one would meet the browser's lock); a store at rest is read in place.
    std::optional<PrivateCopy> copy;
    std::string target;
    int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
    if (pfStoreInUse(store)) {
        copy.emplace(store);
        if (copy->Path().empty()) {
            fprintf(stderr, "Cookies: %s: could not copy the store\n", store.c_str());
            return;
        }
        target = copy->Path();
        // Read and write, on the copy only: applying the log needs its index file beside it.
        flags = SQLITE_OPEN_READWRITE;
    } else {
        target = pfImmutableURI(store);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(target.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        pfReportSqlError(store, db, "open");
        sqlite3_close(db);
        return;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        pfReportSqlError(store, db, "query");
        sqlite3_close(db);
        return;
    }
    for (size_t i = 0; i < domains.size(); ++i)
        sqlite3_bind_text(stmt, int(i + 1), domains[i].c_str(), int(domains[i].size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        int n = std::min(sqlite3_column_count(stmt), 8);
        char* values[8] {};
        char* names[8] {};
        for (int i = 0; i < n; ++i) {
            values[i] = const_cast<char*>(reinterpret_cast<char const*>(sqlite3_column_text(stmt, i)));
            names[i] = const_cast<char*>(sqlite3_column_name(stmt, i));
        }
        if (pfMozSqlCbk(prefs, n, values, names) != 0)
            break;
    }
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        pfReportSqlError(store, db, "query");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// "?1, ?2, ..." for n parameters.
std::string pfPlaceholders(size_t n)
{
    std::string out;
    for (size_t i = 1; i <= n; ++i) {
        if (i > 1)
            out += ", ";
        out += '?';
        out += std::to_string(i);
    }
    return out;
}

// The folders directly inside root, in name order; none when root is missing.
std::vector<fs::path> pfProfiles(fs::path const& root)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        if (it->is_directory(typeEc))
            out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool pfIsFile(fs::path const& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}

bool PrefsCls::ProcessCookie(int64_t time, char const* value)
{
    if (time <= 0 || time <= m_newestCookieTime || !value)
        return false;
    char oldName[sizeof m_cookieWorldName];
    char oldURL[sizeof m_cookieWorldURL];
    memcpy(oldName, m_cookieWorldName, sizeof oldName);
    memcpy(oldURL, m_cookieWorldURL, sizeof oldURL);
    decodeCookie(value);
    // Only a world URL counts: anything else would be handed to the browser at start-up. The
    // scheme is taken in any letter case, as the open-connection window takes it, and kept in
    // the one the program writes.
    if (strncasecmp(m_cookieWorldURL, kWorldScheme, strlen(kWorldScheme)) != 0
        || m_cookieWorldURL[strlen(kWorldScheme)] == '\0') {
        memcpy(m_cookieWorldName, oldName, sizeof oldName);
        memcpy(m_cookieWorldURL, oldURL, sizeof oldURL);
        return false;
    }
    memcpy(m_cookieWorldURL, kWorldScheme, strlen(kWorldScheme));
    m_newestCookieTime = time;
    return true;
}

void PrefsCls::decodeCookie(char const* value)
{
    memset(m_cookieWorldName, 0, sizeof m_cookieWorldName);
    memset(m_cookieWorldURL, 0, sizeof m_cookieWorldURL);
    if (!value)
        return;
    std::string const text = pfPercentDecode(value);
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t eq = rest.find('=');
        if (eq == std::string_view::npos || eq + 1 >= rest.size())
            return;
        std::string_view key = rest.substr(0, eq);
        char delim = rest[eq + 1];
        size_t close = rest.find(delim, eq + 2);
        if (close == std::string_view::npos)
            return; // No closing delimiter: the pairs before count.
        std::string_view text = rest.substr(eq + 2, close - eq - 2);
        if (key == "name")
            pfCopyField(m_cookieWorldName, platform::Utf8ToMacRoman(text)); // Pages write UTF-8; the menus show Mac Roman.
        else if (key == "url")
            pfCopyField(m_cookieWorldURL, text);
        size_t amp = rest.find('&', close + 1);
        if (amp == std::string_view::npos)
            return;
        rest.remove_prefix(amp + 1);
    }
}

int pfMozSqlCbk(void* prefs, int columns, char** values, char** names)
{
    int64_t time = 0;
    char const* value = "";
    for (int i = 0; i < columns; ++i) {
        if (!names || !names[i])
            continue;
        char const* v = values ? values[i] : nullptr;
        if (strcmp(names[i], "lastAccessed") == 0) {
            // Microseconds since 1970; seconds compare across sources.
            time = pfParseInt(v) / 1000000;
        } else if (strcmp(names[i], "value") == 0) {
            value = v ? v : "";
        }
    }
    if (prefs && *value)
        (void)static_cast<PrefsCls*>(prefs)->ProcessCookie(time, value);
    return 0;
}

void PrefsCls::parseMozillaTabbed(char const* text, size_t size)
{
    std::vector<std::string> const domains = pfCookieDomains(m_cookieHost);
    std::string_view all(text, size);
    while (!all.empty()) {
        size_t lf = all.find('\n');
        // A last line without a line feed is a line all the same.
        std::string_view line = all.substr(0, lf);
        all.remove_prefix(lf == std::string_view::npos ? all.size() : lf + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#')
            continue;
        std::string_view fields[8];
        size_t count = 0;
        for (size_t start = 0;;) {
            size_t tab = line.find('\t', start);
            if (count < 8)
                fields[count] = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
            ++count;
            if (tab == std::string_view::npos)
                break;
            start = tab + 1;
        }
        if (count != 7 || fields[5] != kCookieName || fields[6].empty() || !pfDomainCounts(fields[0], domains))
            continue;
        // The text store's time is its expiry, in seconds since 1970.
        std::string expiry(fields[4]);
        std::string value(fields[6]);
        (void)ProcessCookie(pfParseInt(expiry.c_str()), value.c_str());
    }
}

void PrefsCls::checkFireFox(std::string const& home)
{
    std::vector<std::string> const domains = pfCookieDomains(m_cookieHost);
    if (domains.empty())
        return;
    std::string const sql = "select value, lastAccessed from moz_cookies where name = '" + std::string(kCookieName)
        + "' and value <> '' and lower(host) in (" + pfPlaceholders(domains.size()) + ") order by lastAccessed desc";
    fs::path const roots[] = {
        fs::path(home) / ".mozilla/firefox",
        fs::path(home) / "snap/firefox/common/.mozilla/firefox",
        fs::path(home) / ".var/app/org.mozilla.firefox/.mozilla/firefox",
    };
    for (fs::path const& root : roots) {
        for (fs::path const& profile : pfProfiles(root)) {
            try {
                fs::path const txt = profile / "cookies.txt";
                std::error_code ec;
                std::uintmax_t size = fs::file_size(txt, ec);
                std::ifstream in;
                if (!ec && size <= kMaxTextStore)
                    in.open(txt, std::ios::binary);
                if (in.is_open()) {
                    std::string text(size_t(size), '\0');
                    in.read(text.data(), std::streamsize(size));
                    text.resize(size_t(in.gcount()));
                    parseMozillaTabbed(text.data(), text.size());
                    continue;
                }
                fs::path const db = profile / "cookies.sqlite";
                if (pfIsFile(db))
                    pfQueryStore(this, db, sql, domains);
            } catch (std::exception const& e) {
                fprintf(stderr, "Cookies: %s: %s\n", profile.c_str(), e.what());
            }
        }
    }
}

void PrefsCls::checkChrome(std::string const& home)
{
    std::vector<std::string> const domains = pfCookieDomains(m_cookieHost);
    if (domains.empty())
        return;
    // A row whose value is empty keeps its cookie encrypted: it does not count, and is left out
    // so that it never hides an older one that does.
    std::string const sql = "select value, (last_access_utc - " + std::to_string(kSeconds1601To1970)
        + "000000) as lastAccessed from cookies where name = '" + std::string(kCookieName)
        + "' and value <> '' and lower(host_key) in (" + pfPlaceholders(domains.size())
        + ") order by last_access_utc desc";
    fs::path const roots[] = {
        fs::path(home) / ".config/chromium",
        fs::path(home) / ".config/google-chrome",
    };
    for (fs::path const& root : roots) {
        for (fs::path const& profile : pfProfiles(root)) {
            for (char const* name : { "Cookies", "Network/Cookies" }) {
                try {
                    fs::path const db = profile / name;
                    if (pfIsFile(db))
                        pfQueryStore(this, db, sql, domains);
                } catch (std::exception const& e) {
                    fprintf(stderr, "Cookies: %s: %s\n", profile.c_str(), e.what());
                }
            }
        }
    }
}

void shell::PfSetCookieCopyProbe(PfCookieCopyProbe probe)
{
    g_copyProbe = probe;
}

size_t shell::PfRemoveCookieCopies()
{
    size_t removed = 0;
    uid_t const me = getuid();
    for (fs::path const& folder : pfCopyFolders()) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::string const name = it->path().filename().string();
            if (name.rfind(kCopyPrefix, 0) != 0)
                continue;
            if (!pfHoldsOnlyACopy(it->path()))
                continue;
            // Only our own folders, and only those no running copy holds.
            int fd = open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                continue;
            struct stat sb {};
            if (fstat(fd, &sb) == 0 && sb.st_uid == me && flock(fd, LOCK_EX | LOCK_NB) == 0) {
                std::error_code removeError;
                if (fs::remove_all(it->path(), removeError) > 0 && !removeError)
                    ++removed;
            }
            close(fd);
        }
    }
    return removed;
}

bool PrefsCls::pfGetCookie()
{
    // A run killed while it read a store left its private copy, with every site's cookies.
    (void)shell::PfRemoveCookieCopies(); // Ignored: what cannot be removed is no worse for trying.
    m_cookieHost = shell::WebHostOf(MaGetWebBase());
    char const* home = std::getenv("HOME");
    if (!m_cookieHost.empty() && home && home[0] == '/') {
        try {
            checkFireFox(home);
        } catch (...) {
        }
        try {
            checkChrome(home);
        } catch (...) {
        }
    }
    return m_newestCookieTime != 0;
}
