// Cache entries and their download threads.

#include "net/ca_entry.h"

#include "net/ca_internal.h"
#include "platform/event/event.h"
#include "platform/pstring.h"
#include "shell/dvf_errors.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

char gUserAgent[64] = "";

namespace {

char const* const kDays[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
char const* const kMonths[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
// Seconds from 1 January 1904 to 1 January 1970.
constexpr uint32_t kMacEpochOffset = 2082844800u;
// Redirects followed before a transfer gives up.
constexpr long kCaMaxRedirects = 5;
// A transfer that has sent less than a byte a second for two minutes is given up; so is a
// connection not made in thirty seconds. Generous: slow links still get their files.
constexpr long kCaConnectTimeout = 30;
constexpr long kCaLowSpeedTime = 120;
// How long a transfer's wait for its socket lasts before it looks at the cancel flag again
// (a stop wakes it at once anyway).
constexpr int kCaPollMs = 1000;

// Control bytes and bytes from 0x80 are escaped as well: a world's file name may hold Mac Roman
// letters or a line break, and neither may reach a request line raw.
bool isUnsafe(char c)
{
    uint8_t const b = uint8_t(c);
    if (b < 0x20 || b >= 0x7F)
        return true;
    return std::strchr("$+,; \"<>#%{}|\\^~[]`", c) != nullptr;
}

// Makes a new cache file, named from the tick count ("%x.chc"; a taken name tries the next
// number), for writing: the descriptor and *name, or -errno.
int caCreateFile(std::string* name)
{
    for (uint32_t tick = TickCount();; ++tick) {
        char leaf[32];
        std::snprintf(leaf, sizeof leaf, "%x.chc", tick);
        int fd = open((net::CaFolderPath() + "/" + leaf).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *name = leaf;
            return fd;
        }
        if (errno != EEXIST)
            return -errno;
    }
}

bool httpScheme(std::string const& url)
{
    auto starts = [&](char const* prefix) {
        size_t n = std::strlen(prefix);
        if (url.size() < n)
            return false;
        for (size_t i = 0; i < n; ++i) {
            if (std::tolower(uint8_t(url[i])) != prefix[i])
                return false;
        }
        return true;
    };
    return starts("http://") || starts("https://");
}

}

uint32_t CaCeiling(DlClass cls, DlKind kind)
{
    switch (kind) {
    case kDlRoomDesc:
    case kDlPropFile: return 4 * kCaMB;
    case kDlPicture:
    case kDlSoundFile: return 64 * kCaMB;
    case kDlModel: return 32 * kCaMB;
    default: break;
    }
    // A class's largest kind: pictures among room content, sounds, props.
    switch (cls) {
    case kDlRoomContent: return 64 * kCaMB;
    case kDlSound: return 64 * kCaMB;
    default: return 4 * kCaMB;
    }
}

std::string URLEncode(std::string const& url)
{
    size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return {};
    size_t slash = url.find('/', scheme + 3);
    if (slash == std::string::npos)
        return url;
    std::string out = url.substr(0, slash + 1);
    static char const kHex[] = "0123456789ABCDEF";
    for (size_t i = slash + 1; i < url.size(); ++i) {
        char c = url[i];
        if (isUnsafe(c)) {
            out += '%';
            out += kHex[uint8_t(c) >> 4];
            out += kHex[uint8_t(c) & 15];
        } else {
            out += c;
        }
    }
    return out;
}

namespace net {

uint32_t CaParseHttpDate(char const* text, size_t length)
{
    std::string s(text, length);
    size_t p = s.find_first_not_of(" \t");
    if (p == std::string::npos)
        return 0;
    // "Wdy, DD Mon YYYY HH:MM:SS GMT"
    char wdy[4] {}, mon[4] {}, zone[4] {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
    if (std::sscanf(s.c_str() + p, "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %3[A-Z]%n", wdy, &day, mon, &year, &hour,
            &minute, &second, zone, &used)
        != 8)
        return 0;
    if (std::strcmp(zone, "GMT") != 0)
        return 0;
    int month = -1;
    for (int i = 0; i < 12; ++i) {
        if (std::strcmp(mon, kMonths[i]) == 0)
            month = i;
    }
    if (month < 0 || day < 1 || day > 31 || year < 1970 || hour > 23 || minute > 59 || second > 60)
        return 0;
    std::tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    time_t t = timegm(&tm);
    if (t <= 0 || t > time_t(UINT32_MAX))
        return 0;
    return uint32_t(t);
}

std::string CaHttpDate(uint32_t unixSeconds)
{
    time_t t = time_t(unixSeconds);
    std::tm tm {};
    gmtime_r(&t, &tm);
    char out[40];
    std::snprintf(out, sizeof out, "%s, %02d %s %d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
        tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return out;
}

uint32_t CaMacNow()
{
    return uint32_t(uint64_t(platform::UnixTime()) + kMacEpochOffset);
}

bool CaIsCacheFileName(std::string const& name)
{
    constexpr size_t kExt = 4; // ".chc"
    if (name.size() <= kExt || name.size() > 32 || name.compare(name.size() - kExt, kExt, ".chc") != 0)
        return false;
    for (size_t i = 0; i + kExt < name.size(); ++i) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

}

// ---- The transfer threads ------------------------------------------------------------------------

// Each running transfer has a thread of its own; threads whose transfer ended wait for the next.
struct CaTransferThreads {
    std::mutex mutex;
    std::condition_variable work;  // A transfer is queued, or the threads are to end.
    std::condition_variable ended; // A transfer has ended.
    std::deque<cacheUrlObj*> queue;
    std::vector<std::thread> threads;
    size_t waiting = 0;
    bool stopping = false;

    // Never destroyed: a process ending without the cache's shutdown (the display lost, exit
    // called from a library) must not destroy threads that still run.
    static CaTransferThreads& get()
    {
        static CaTransferThreads* threads = new CaTransferThreads;
        return *threads;
    }

    void loop()
    {
        std::unique_lock lock(mutex);
        ++waiting;
        for (;;) {
            work.wait(lock, [&] { return stopping || !queue.empty(); });
            --waiting;
            if (queue.empty())
                return;
            cacheUrlObj* e = queue.front();
            queue.pop_front();
            lock.unlock();
            cacheUrlObj::Leftovers leftovers = e->run();
            lock.lock();
            // The last touch of the entry: from here on it may go. The main thread is woken only
            // now, so that a new request for the same entry does not wait for this thread to let
            // go of it; and still under the lock, so that a stop that waited for the end finds
            // the wake already given (it drains it).
            e->m_inTransfer = false;
            net::CaSignalWake();
            ended.notify_all();
            // Free for the next transfer already: one queued while the handles are freed is
            // taken up right after, not given a thread of its own.
            ++waiting;
            lock.unlock();
            leftovers.free();
            lock.lock();
        }
    }

    // false when no thread could be had for it.
    bool run(cacheUrlObj* e)
    {
        std::unique_lock lock(mutex);
        // A thread may still be letting go of the entry's last transfer.
        ended.wait(lock, [&] { return !e->m_inTransfer; });
        e->m_inTransfer = true;
        queue.push_back(e);
        // Never more queued transfers than waiting threads: a queued transfer must not wait behind
        // a running one.
        if (queue.size() > waiting) {
            try {
                threads.emplace_back([this] { loop(); });
            } catch (std::exception const&) {
                if (queue.size() > waiting) {
                    queue.pop_back();
                    e->m_inTransfer = false;
                    return false;
                }
            }
        }
        work.notify_one();
        return true;
    }

    void wait(cacheUrlObj* e)
    {
        std::unique_lock lock(mutex);
        ended.wait(lock, [&] { return !e->m_inTransfer; });
    }

    void stop()
    {
        std::vector<std::thread> all;
        {
            std::lock_guard lock(mutex);
            stopping = true;
            all.swap(threads);
        }
        work.notify_all();
        for (auto& t : all)
            t.join();
        std::lock_guard lock(mutex);
        stopping = false;
    }
};

void net::CaStopTransferThreads()
{
    CaTransferThreads::get().stop();
}

// ---- Construction --------------------------------------------------------------------------------

cacheUrlObj::cacheUrlObj(DlClass cls, char const* url)
{
    if (!url || !*url)
        throw dv_exception("No URL", paramErr);
    m_mutex = DVF_CreateSemaphore("cacheUrlObj");
    m_cls = cls;
    m_url = url;
}

cacheUrlObj::cacheUrlObj(DlClass cls, char const* mimeType, uint32_t lastUse, uint32_t modTime, int32_t size,
    char const* fileName, char const* url)
{
    if (!fileName || !*fileName)
        throw dv_exception("No filename", paramErr);
    if (!url || !*url)
        throw dv_exception("No URL", paramErr);
    m_mutex = DVF_CreateSemaphore("cacheUrlObj");
    m_cls = cls;
    m_mimeType = mimeType ? mimeType : "";
    m_lastUse = lastUse;
    m_modTime = modTime;
    m_expected = uint32_t(size);
    m_fileSize = uint32_t(size);
    m_fileName = fileName;
    m_url = url;
}

cacheUrlObj::~cacheUrlObj()
{
    stopDownload();
    if (m_curl)
        curl_easy_cleanup(m_curl);
    curl_slist_free_all(m_headers);
    if (m_writeFile >= 0)
        close(m_writeFile);
    DVF_DeleteSemaphore(m_mutex);
}

// ---- Accessors ---------------------------------------------------------------------------------

std::string cacheUrlObj::getFileName()
{
    platform::SemaphoreLock lock(m_mutex);
    return m_fileName;
}

std::string cacheUrlObj::getMimeType()
{
    platform::SemaphoreLock lock(m_mutex);
    return m_mimeType;
}

void cacheUrlObj::getMimeTypeAsPStr(Str255 out)
{
    platform::ToPascal(getMimeType(), out);
}

uint32_t cacheUrlObj::getLastUse()
{
    platform::SemaphoreLock lock(m_mutex);
    return m_lastUse;
}

uint32_t cacheUrlObj::getModTime()
{
    platform::SemaphoreLock lock(m_mutex);
    return m_modTime;
}

uint32_t cacheUrlObj::getSize()
{
    platform::SemaphoreLock lock(m_mutex);
    return m_fileSize;
}

uint8_t cacheUrlObj::getState()
{
    platform::SemaphoreLock lock(m_mutex);
    return m_state;
}

bool cacheUrlObj::dontCache()
{
    platform::SemaphoreLock lock(m_mutex);
    return m_dontCache;
}

bool cacheUrlObj::isDirty()
{
    platform::SemaphoreLock lock(m_mutex);
    return m_dirty;
}

bool cacheUrlObj::isDone()
{
    platform::SemaphoreLock lock(m_mutex);
    return m_state != kCaQueued && m_state != kCaDownloading;
}

void cacheUrlObj::setFileSpec(std::string const& fileName)
{
    platform::SemaphoreLock lock(m_mutex);
    m_fileName = fileName;
}

void cacheUrlObj::setCallbacks(CaCompletionProc completion, CaProgressProc progress, CaDataProc dataProc, uintptr_t refcon)
{
    platform::SemaphoreLock lock(m_mutex);
    m_completion = completion;
    m_progress = progress;
    m_dataProc = dataProc;
    m_refcon = refcon;
    m_waiters.clear();
}

void cacheUrlObj::clearCallbacks()
{
    setCallbacks(nullptr, nullptr, nullptr, 0);
}

void cacheUrlObj::addWaiter(CaCompletionProc completion, CaProgressProc progress, uintptr_t refcon)
{
    platform::SemaphoreLock lock(m_mutex);
    m_waiters.push_back({ completion, progress, refcon });
}

bool cacheUrlObj::forgetOwnedClients(bool (*owns)(uintptr_t refcon, uintptr_t owner), uintptr_t owner)
{
    platform::SemaphoreLock lock(m_mutex);
    bool const first = m_completion || m_progress || m_dataProc;
    if (!first && m_waiters.empty())
        return owns(0, owner);
    bool const firstOwned = first && owns(m_refcon, owner);
    std::vector<WaiterRec> others;
    for (WaiterRec const& w : m_waiters) {
        if (!owns(w.refcon, owner))
            others.push_back(w);
    }
    if ((first && !firstOwned) || !others.empty()) {
        if (firstOwned) {
            // The next client in line takes the first one's place.
            m_completion = others.front().completion;
            m_progress = others.front().progress;
            m_dataProc = nullptr;
            m_refcon = others.front().refcon;
            others.erase(others.begin());
        }
        m_waiters = std::move(others);
        return false;
    }
    return true;
}

void cacheUrlObj::tagUse()
{
    platform::SemaphoreLock lock(m_mutex);
    m_lastUse = net::CaMacNow();
}

void cacheUrlObj::markDirty()
{
    platform::SemaphoreLock lock(m_mutex);
    m_dirty = true;
    m_fullFetch = true;
}

void cacheUrlObj::markStale()
{
    platform::SemaphoreLock lock(m_mutex);
    m_dirty = true;
}

void cacheUrlObj::deleteFiles()
{
    platform::SemaphoreLock lock(m_mutex);
    for (std::string* name : { &m_fileName, &m_newFileName }) {
        if (!name->empty())
            unlink((net::CaFolderPath() + "/" + *name).c_str());
        name->clear();
    }
}

int cacheUrlObj::openFile(OSErr* error)
{
    std::string name = getFileName();
    if (name.empty()) {
        *error = fnfErr;
        return -1;
    }
    int fd = open((net::CaFolderPath() + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        *error = errno == EACCES ? permErr : fnfErr;
    return fd;
}

// ---- The transfer ------------------------------------------------------------------------------

OSErr cacheUrlObj::prepareDownload(DlClass cls, bool force, uint32_t ceiling)
{
    if (!httpScheme(m_url))
        return paramErr;
    std::string encoded = URLEncode(m_url);
    if (encoded.empty())
        return paramErr;
    CURL* curl = curl_easy_init();
    if (!curl)
        return memFullErr;
    platform::SemaphoreLock lock(m_mutex);
    if (m_curl)
        curl_easy_cleanup(m_curl);
    curl_slist_free_all(m_headers);
    m_headers = nullptr;
    m_curl = curl;
    m_cls = cls;
    m_cancel = false;
    m_started = false;
    m_downloadURL = m_url;
    m_encodedURL = std::move(encoded);
    m_expected = 0;
    m_received = 0;
    m_status = 0;
    m_statusText.clear();
    m_lastModified = 0;
    m_contentLength = 0;
    m_contentType.clear();
    m_newFileName.clear();
    m_curlError[0] = 0;
    m_ceiling = ceiling;
    m_tooLarge = false;

    curl_easy_setopt(curl, CURLOPT_URL, m_encodedURL.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (gUserAgent[0])
        curl_easy_setopt(curl, CURLOPT_USERAGENT, gUserAgent);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, m_curlError);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, bodyProc);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, headerProc);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    // Moved files are followed a few steps, never off http and https.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kCaMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kCaConnectTimeout);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kCaLowSpeedTime);
    if (m_modTime != 0 && !force && !m_fullFetch) {
        std::string line = "If-Modified-Since: " + net::CaHttpDate(m_modTime);
        m_headers = curl_slist_append(nullptr, line.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, m_headers);
    }
    m_state = kCaQueued;
    return noErr;
}

void cacheUrlObj::startDownload()
{
    {
        platform::SemaphoreLock lock(m_mutex);
        m_started = true;
        m_state = kCaDownloading;
    }
    if (!CaTransferThreads::get().run(this)) {
        platform::SemaphoreLock lock(m_mutex);
        m_state = kCaFailed;
        m_status = 0;
    }
}

void cacheUrlObj::Leftovers::free()
{
    // The easy handle leaves the multi handle before either is cleaned up (its connection closes
    // here).
    if (attached)
        curl_multi_remove_handle(multi, curl);
    if (multi)
        curl_multi_cleanup(multi);
    if (curl)
        curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    *this = {};
}

cacheUrlObj::Leftovers cacheUrlObj::run()
{
    CURLcode result = CURLE_FAILED_INIT;
    CURLM* multi = curl_multi_init();
    Leftovers leftovers;
    {
        platform::SemaphoreLock lock(m_mutex);
        m_state = kCaDownloading;
        m_writeFile = -1;
        m_multi = multi;
    }
    if (multi && curl_multi_add_handle(multi, m_curl) == CURLM_OK) {
        int running = 1;
        while (!m_cancel) {
            if (curl_multi_perform(multi, &running) != CURLM_OK || running == 0)
                break;
            if (curl_multi_poll(multi, nullptr, 0, kCaPollMs, nullptr) != CURLM_OK)
                break;
        }
        int left = 0;
        bool done = false;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                done = true;
            }
        }
        // A transfer that ended calls none of the entry's procedures again: it leaves the multi
        // handle when the two are freed, after the wake. One cut short leaves it now, while the
        // entry is still there for what the library does on the way out.
        if (!done)
            curl_multi_remove_handle(multi, m_curl);
        leftovers.multi = multi;
        leftovers.attached = done;
    } else if (multi) {
        curl_multi_cleanup(multi);
    }
    {
        // A stop wakes the multi handle under the mutex: it is let go under the mutex too.
        platform::SemaphoreLock lock(m_mutex);
        m_multi = nullptr;
    }
    endTransfer(result == CURLE_OK, &leftovers);
    return leftovers;
}

void cacheUrlObj::endTransfer(bool ok, Leftovers* leftovers)
{
    {
        platform::SemaphoreLock lock(m_mutex);
        // The handles are the thread's to free now: a new request of this entry makes its own.
        if (m_curl)
            curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, nullptr); // The entry's, which may go first.
        leftovers->curl = m_curl;
        m_curl = nullptr;
        leftovers->headers = m_headers;
        m_headers = nullptr;
        if (m_writeFile >= 0) {
            if (close(m_writeFile) != 0)
                ok = false;
            m_writeFile = -1;
        }
        // A moved file that could not be followed is no file (its body is the server's page).
        bool success = ok && !m_cancel && m_status >= 200 && m_status < 400 && (m_status < 300 || m_status == 304);
        bool keptOld = false;
        if (success && m_status != 304 && m_newFileName.empty()) {
            if (!m_fileName.empty()) {
                // An empty body does not replace a file held: the copy stays, as after a 304,
                // and so does the time it was fetched under.
                keptOld = true;
            } else {
                // A first fetch of an empty file delivers an empty file.
                int fd = caCreateFile(&m_newFileName);
                if (fd >= 0)
                    close(fd);
                success = fd >= 0;
            }
        }
        if (m_cancel || !success) {
            // A partial file is nobody's.
            if (!m_newFileName.empty())
                unlink((net::CaFolderPath() + "/" + m_newFileName).c_str());
            m_newFileName.clear();
            m_state = m_cancel ? kCaIdle : kCaFailed;
        } else {
            // A 304 need not repeat Last-Modified: the copy kept is still the one of the old time.
            if (!keptOld && (m_status != 304 || m_lastModified != 0) && m_modTime != m_lastModified) {
                m_modTime = m_lastModified;
                m_indexChanged = true;
            }
            m_dirty = false;
            m_fullFetch = false;
            m_state = kCaFinished;
        }
    }
}

size_t cacheUrlObj::writeData(char const* bytes, size_t length)
{
    if (m_cancel)
        return 0;
    platform::SemaphoreLock lock(m_mutex);
    if (m_writeFile < 0) {
        m_writeFile = caCreateFile(&m_newFileName);
        if (m_writeFile < 0) {
            std::fprintf(stderr, "unknown error creating cache file %d\n", -m_writeFile);
            return 0;
        }
    }
    if (m_expected == 0)
        m_expected = m_contentLength;
    if (uint64_t(m_received) + length > m_ceiling) {
        // Counted, not trusted: a body without a length (or longer than it said) stops here.
        m_tooLarge = true;
        return 0;
    }
    if (length > 0) {
        if (m_dataProc)
            m_dataProc(id, m_refcon, bytes, uint32_t(length), m_expected);
        for (size_t done = 0; done < length;) {
            ssize_t n = write(m_writeFile, bytes + done, length - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return 0;
            done += size_t(n);
        }
        uint64_t total = uint64_t(m_received) + length;
        m_received = total > UINT32_MAX ? UINT32_MAX : uint32_t(total);
    }
    if (m_mimeType.empty())
        m_mimeType = m_contentType;
    return length;
}

bool cacheUrlObj::headerLine(char const* line, size_t length)
{
    platform::SemaphoreLock lock(m_mutex);
    std::string text(line, length);
    if (text.compare(0, 4, "HTTP") == 0) {
        // A new status line (a redirect's, or an interim answer's): what the last one said goes.
        m_lastModified = 0;
        m_contentLength = 0;
        m_contentType.clear();
        m_statusText.clear();
        m_status = 0;
        size_t blank = text.find(' ');
        if (blank == std::string::npos)
            return true;
        int status = 0;
        for (size_t i = blank + 1; i < blank + 4 && i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            status = status * 10 + (text[i] - '0');
        m_status = status;
        if (status >= 400) {
            size_t second = text.find(' ', blank + 1);
            if (second != std::string::npos) {
                size_t end = text.find_first_of("\r\n", second + 1);
                m_statusText = text.substr(second + 1, end == std::string::npos ? std::string::npos : end - second - 1);
            }
            return false;
        }
        return true;
    }
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        return true;
    std::string name = text.substr(0, std::min<size_t>(colon, 63));
    for (char& c : name)
        c = char(std::toupper(uint8_t(c)));
    std::string value = text.substr(colon + 1, 127);
    if (name == "LAST-MODIFIED") {
        m_lastModified = net::CaParseHttpDate(value.data(), value.size());
    } else if (name == "CONTENT-LENGTH") {
        char* end = nullptr;
        unsigned long long n = std::strtoull(value.c_str(), &end, 10);
        m_contentLength = end == value.c_str() ? 0 : n > UINT32_MAX ? UINT32_MAX : uint32_t(n);
        // A body declared too long is refused before its first byte (a redirect's own body is
        // not the file).
        if (m_status >= 200 && m_status < 300 && m_contentLength > m_ceiling) {
            m_tooLarge = true;
            return false;
        }
    } else if (name == "CONTENT-TYPE") {
        m_contentType = value;
    }
    return true;
}

size_t cacheUrlObj::bodyProc(char* bytes, size_t size, size_t count, void* entry)
{
    return static_cast<cacheUrlObj*>(entry)->writeData(bytes, size * count);
}

size_t cacheUrlObj::headerProc(char* bytes, size_t size, size_t count, void* entry)
{
    size_t length = size * count;
    // Ending the transfer: a count other than the one given.
    return static_cast<cacheUrlObj*>(entry)->headerLine(bytes, length) ? length : 0;
}

void cacheUrlObj::requestStop()
{
    platform::SemaphoreLock lock(m_mutex);
    if (m_state != kCaDownloading)
        return;
    m_cancel = true;
    if (m_multi)
        curl_multi_wakeup(m_multi);
}

void cacheUrlObj::stopDownload()
{
    requestStop();
    CaTransferThreads::get().wait(this);
    platform::SemaphoreLock lock(m_mutex);
    if (m_state == kCaQueued) {
        curl_easy_cleanup(m_curl);
        m_curl = nullptr;
        curl_slist_free_all(m_headers);
        m_headers = nullptr;
        m_state = kCaIdle;
    }
}

void cacheUrlObj::idle(bool* changed)
{
    // Every client waiting for the transfer: the one it was queued for, then those that joined.
    std::vector<WaiterRec> clients;
    auto takeClients = [&] {
        if (m_completion || m_progress)
            clients.push_back({ m_completion, m_progress, m_refcon });
        clients.insert(clients.end(), m_waiters.begin(), m_waiters.end());
        // Delivered once: a later request sets its own procedures.
        m_completion = nullptr;
        m_progress = nullptr;
        m_dataProc = nullptr;
        m_refcon = 0;
        m_waiters.clear();
    };
    DVF_WaitSemaphore(m_mutex);
    switch (m_state) {
    case kCaFinished: {
        m_state = kCaIdle;
        // A revalidated copy (304) changes nothing the index keeps but its use time, which the
        // next write or the one at shutdown takes along: the index is not rewritten for it.
        *changed = m_indexChanged || m_dontCache || !m_newFileName.empty();
        m_indexChanged = false;
        m_dontCache = false;
        bool replaced = false;
        if (!m_newFileName.empty()) {
            if (!m_fileName.empty() && m_fileName != m_newFileName)
                unlink((net::CaFolderPath() + "/" + m_fileName).c_str());
            m_fileName = m_newFileName;
            m_newFileName.clear();
            // The size the cache's limit counts is what was written, not what was announced.
            m_fileSize = m_received;
            replaced = true;
        }
        takeClients();
        DVF_ReleaseSemaphore(m_mutex);
        bool bad = false;
        for (WaiterRec const& client : clients) {
            // An entry emptied by a client (the cache zapped) calls nobody more.
            if (dropped)
                break;
            if (!client.completion)
                continue;
            // Each client reads a reference of its own. A file one client declares bad still
            // reaches the others, who may read it otherwise; the entry goes after them all.
            OSErr err = noErr;
            int fd = openFile(&err);
            CaRef ref = fd < 0 ? 0 : net::CaOpenRef(this, fd);
            if (!ref) {
                (void)client.completion(0, client.refcon, true, replaced, err != noErr ? err : OSErr(memFullErr), nullptr); // Ignored: there is no file to declare bad.
                continue;
            }
            bad |= client.completion(ref, client.refcon, true, replaced, 0, nullptr) != 0;
        }
        if (bad) {
            platform::SemaphoreLock again(m_mutex);
            if (m_state == kCaIdle)
                m_state = kCaDrop;
        }
        return;
    }
    case kCaFailed: {
        char message[512] = "";
        int32_t error = fnfErr;
        if (m_tooLarge) {
            error = fsDataTooBigErr;
            std::snprintf(message, sizeof message, "Too large (over %u MB)", unsigned(m_ceiling / kCaMB));
        } else if (m_status >= 400) {
            error = m_status;
            std::snprintf(message, sizeof message, "HTTP Error %d (%s)", int(m_status), m_statusText.c_str());
        }
        m_state = kCaIdle;
        *changed = true;
        takeClients();
        m_dontCache = true;
        DVF_ReleaseSemaphore(m_mutex);
        for (WaiterRec const& client : clients) {
            if (dropped)
                break;
            if (client.completion)
                (void)client.completion(0, client.refcon, true, false, error, message[0] ? message : nullptr); // Ignored: no file.
        }
        return;
    }
    case kCaDownloading: {
        if (m_progress)
            clients.push_back({ nullptr, m_progress, m_refcon });
        clients.insert(clients.end(), m_waiters.begin(), m_waiters.end());
        uint32_t received = m_received;
        uint32_t expected = m_expected;
        DVF_ReleaseSemaphore(m_mutex);
        for (WaiterRec const& client : clients) {
            if (dropped || getState() != kCaDownloading)
                break; // A client stopped the transfer.
            if (client.progress)
                client.progress(client.refcon, received, expected);
        }
        return;
    }
    default:
        DVF_ReleaseSemaphore(m_mutex);
        return;
    }
}
