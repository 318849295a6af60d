#pragma once
// One entry of the download cache: a URL with its cached file and, while one runs, its HTTP
// transfer. The transfer runs on a thread of its own through a libcurl easy handle (driven by a
// one-handle multi handle, so that a stop can wake it at once). A thread whose transfer has ended
// waits for the next transfer instead of ending, since making threads is dear; the threads are
// joined when the cache ends (CaStopTransferThreads). the thread writes the body into a
// new cache file and reads the response headers it cares about, and the main thread finishes the
// entry in the cache's idle (delivery to the client, replacement of the old file).
//
// Everything the two threads share is read and written under the entry's framework mutex. The
// main thread never holds it while it calls a client or waits for the thread, so a client may
// stop downloads or open other URLs from its callbacks.
//
// States: 0 idle, 1 queued, 2 downloading, 3 finished (waiting for delivery), 4 failed (waiting
// for delivery), 5 to be dropped (the client declared the file bad).

#include "platform/mac_types.h"
#include "shell/dvf_framework.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

using DlClass = uint8_t;
enum : DlClass {
    kDlRoomContent = 0, // Descriptions, pictures, models, textures, plugin data.
    kDlSound = 1,
    kDlProp = 2,        // Props and the update notice; entries read from the index.
};

// What a request fetches (CaOpen's last argument): each kind has a ceiling on its size, so a
// server cannot fill the disk or the memory of the client that reads the file whole. A body past
// its ceiling (declared, or counted as it arrives when no length is given) ends the transfer as a
// failure and leaves no file. kDlAnyKind takes the largest ceiling of the request's class.
using DlKind = uint8_t;
enum : DlKind {
    kDlAnyKind = 0,
    kDlRoomDesc = 1,
    kDlPicture = 2,
    kDlPropFile = 3,
    kDlSoundFile = 4,
    kDlModel = 5,
};
constexpr uint32_t kCaMB = 1u << 20;
// The ceiling of a request in bytes.
uint32_t CaCeiling(DlClass cls, DlKind kind);

// A cache reference: an id with a generation (see ca_cache.h). 0 is none.
using CaRef = uint32_t;

// The client's procedures (see CaOpen).
using CaCompletionProc = uint32_t (*)(CaRef ref, uintptr_t refcon, Boolean done, Boolean replaced, int32_t error,
    char const* message);
using CaProgressProc = void (*)(uintptr_t refcon, uint32_t received, uint32_t expected);
using CaDataProc = void (*)(CaRef ref, uintptr_t refcon, void const* bytes, uint32_t length, uint32_t expected);

enum : uint8_t {
    kCaIdle = 0,
    kCaQueued = 1,
    kCaDownloading = 2,
    kCaFinished = 3,
    kCaFailed = 4,
    kCaDrop = 5,
};

// The user agent of every transfer, set by start-up.
extern char gUserAgent[64];

// The longest key or URL an entry takes (longer ones are refused, never cut).
constexpr size_t kCaMaxKey = 511;

class cacheUrlObj {
public:
    // An idle, stale entry of the class for url. Throws dv_exception("No URL", -50) for an empty
    // or null URL.
    cacheUrlObj(DlClass cls, char const* url);
    // An entry read from the index; size becomes the expected length. Throws
    // dv_exception("No filename", -50) or dv_exception("No URL", -50).
    cacheUrlObj(DlClass cls, char const* mimeType, uint32_t lastUse, uint32_t modTime, int32_t size,
        char const* fileName, char const* url);
    // Stops a running transfer (joining its thread) first.
    ~cacheUrlObj();
    cacheUrlObj(cacheUrlObj const&) = delete;
    cacheUrlObj& operator=(cacheUrlObj const&) = delete;

    void setClass(DlClass cls) { m_cls = cls; }
    DlClass getClass() const { return m_cls; }
    std::string const& getURL() const { return m_url; }
    char const* getUrlAsCStr() const { return m_url.c_str(); }
    std::string getFileName();
    std::string getMimeType();
    void getMimeTypeAsPStr(Str255 out);
    uint32_t getLastUse();
    uint32_t getModTime();
    // The held file's length (from the index, or as written).
    uint32_t getSize();
    uint8_t getState();
    bool dontCache();
    bool isDirty();
    // True unless queued or downloading.
    bool isDone();
    void setFileSpec(std::string const& fileName);
    // The client the transfer was queued for; any clients that joined it go.
    void setCallbacks(CaCompletionProc completion, CaProgressProc progress, CaDataProc dataProc, uintptr_t refcon);
    void clearCallbacks();
    // Another client waits for the transfer queued or running: it hears its progress and gets a
    // delivery of its own when it ends (the file, or the failure), after the first client. It gets
    // no chunks as they arrive.
    void addWaiter(CaCompletionProc completion, CaProgressProc progress, uintptr_t refcon);
    // Whether a transfer's clients are all owned (owns(refcon, owner)); the owned ones are
    // forgotten when others remain, so that those others still get their delivery. With no client,
    // owns is asked about refcon 0.
    bool forgetOwnedClients(bool (*owns)(uintptr_t refcon, uintptr_t owner), uintptr_t owner);
    void waitSemaphore() { DVF_WaitSemaphore(m_mutex); }
    void releaseSemaphore() { DVF_ReleaseSemaphore(m_mutex); }
    // Last use := now (seconds since 1904).
    void tagUse();
    // Stale: the next request fetches the file in full. The modification time stays known (the
    // index keeps it, so the next run can revalidate), but this run does not send it.
    void markDirty();
    void markStale(); // Asked about again at the next request (If-Modified-Since).

    // Deletes the cached file and a finished transfer's file not delivered yet (no transfer may
    // be running).
    void deleteFiles();
    // Opens the cached file read-only: a descriptor, or -1 with *error set.
    int openFile(OSErr* error);

    // Queues a transfer: a conditional one when a modification time is known and neither force
    // nor a stale mark asks for a full one. A body longer than ceiling fails the transfer.
    // paramErr when the URL is not http or https.
    [[nodiscard]] OSErr prepareDownload(DlClass cls, bool force, uint32_t ceiling);
    // Starts the queued transfer on a thread of its own. An error (no thread) fails the entry.
    void startDownload();
    // Stops the transfer, if one runs: sets the cancel flag, wakes the transfer out of any wait
    // and joins its thread. The entry goes back to idle; its client is not called. A queued
    // entry goes back to idle too.
    void stopDownload();
    // The first half of a stop: the cancel flag and the wake-up, without the wait (a stop of many
    // transfers asks them all first, then waits for each).
    void requestStop();
    // The main thread's step (see the cache's idle): joins an ended thread, delivers a finished
    // or failed transfer, or reports progress. *changed is set when the index must be rewritten.
    void idle(bool* changed);

    // For the cache: its reference id and key, and whether it has been dropped.
    CaRef id = 0;
    std::string key;
    bool dropped = false;
    int openRefs = 0; // Open file references besides the entry's own id.

private:
    friend struct CaTransferThreads;
    static size_t bodyProc(char* bytes, size_t size, size_t count, void* entry);
    static size_t headerProc(char* bytes, size_t size, size_t count, void* entry);
    // What a transfer leaves to free once it has ended: the library's handles, which the entry no
    // longer holds. Its thread frees them after the wake, so the delivery does not wait for them.
    struct Leftovers {
        CURLM* multi = nullptr;
        CURL* curl = nullptr;
        curl_slist* headers = nullptr;
        bool attached = false; // curl is still in multi.
        void free();
    };
    Leftovers run();
    // The header procedure's work on one line: status lines, Last-Modified, Content-Length and
    // Content-Type. Returns false when the transfer is to end.
    bool headerLine(char const* line, size_t length);
    size_t writeData(char const* bytes, size_t length);
    void endTransfer(bool ok, Leftovers* leftovers);

    DVF_Semaphore m_mutex = nullptr;
    std::atomic<bool> m_cancel { false };
    DlClass m_cls = kDlProp;
    bool m_inTransfer = false; // A thread runs (or is about to run) the transfer; the threads' mutex guards it.
    CURL* m_curl = nullptr;
    CURLM* m_multi = nullptr;
    curl_slist* m_headers = nullptr;
    uint8_t m_state = kCaIdle;
    bool m_dirty = true;
    bool m_fullFetch = false;
    bool m_dontCache = false;
    CaCompletionProc m_completion = nullptr;
    CaProgressProc m_progress = nullptr;
    CaDataProc m_dataProc = nullptr;
    uintptr_t m_refcon = 0;
    struct WaiterRec {
        CaCompletionProc completion;
        CaProgressProc progress;
        uintptr_t refcon;
    };
    std::vector<WaiterRec> m_waiters; // Clients that joined the transfer, in the order they came.
    int m_writeFile = -1;
    char m_curlError[256] {};
    std::string m_newFileName;
    uint32_t m_expected = 0;
    uint32_t m_received = 0;
    uint32_t m_fileSize = 0; // The held file's length, as the cache's size limit counts it.
    bool m_started = false;
    std::string m_downloadURL;
    std::string m_encodedURL;
    std::string m_statusText;
    int32_t m_status = 0;
    uint32_t m_lastModified = 0;
    uint32_t m_contentLength = 0;
    uint32_t m_ceiling = UINT32_MAX;
    bool m_tooLarge = false; // The body passed the ceiling: the failure says so.
    std::string m_contentType;
    std::string m_mimeType;
    uint32_t m_lastUse = 0;
    uint32_t m_modTime = 0;
    bool m_indexChanged = false; // A finished transfer changed what the index keeps of the entry.
    std::string m_fileName;
    std::string m_url;
};

// Percent-encodes the unsafe characters of the URL's path (everything after the first "/" past
// "://"): the 19 characters $ + , ; space " < > # % { } | \ ^ ~ [ ] and the grave accent become
// "%XX" in upper-case hexadecimal, and so do control bytes and bytes from 0x7F. A URL without "://" gives an empty text; one without a path is
// returned unchanged.
std::string URLEncode(std::string const& url);

namespace net {

// "Wdy, DD Mon YYYY HH:MM:SS GMT" (day and month by their English abbreviations) read as UTC:
// seconds since 1970, or 0 when the text is not a valid date of that form.
uint32_t CaParseHttpDate(char const* text, size_t length);
// The If-Modified-Since value for seconds since 1970: English names, UTC, whatever the locale.
std::string CaHttpDate(uint32_t unixSeconds);
// Seconds since 1904 (the index's last-use clock) now.
uint32_t CaMacNow();
// Whether a name is one the cache makes for its files: lower-case hexadecimal digits, ".chc".
bool CaIsCacheFileName(std::string const& name);
// The cache folder's disk path (set by the cache when it starts).
std::string const& CaFolderPath();
// Signals the descriptor the main loop watches (a transfer ended).
void CaSignalWake();
// Joins every transfer thread (no transfer may be running).
void CaStopTransferThreads();

}
