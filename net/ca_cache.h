#pragma once
// The download cache. Every file the program fetches over HTTP goes through it: a client asks for
// a URL (under a key of its own, or the URL itself); the cache hands out a cached copy at once when
// it has one, and queues a download otherwise (or also, to revalidate it). Downloads run on
// threads of their own (ca_entry.h); the cache's idle, called by the main loop, starts queued
// downloads within fixed limits (five room-content transfers; other classes only while fewer than
// three run) and delivers finished ones to their clients on the main thread.
//
// The cached files live in the cache folder ($XDG_CACHE_HOME/brelm, mode 0700; files 0600) with
// the index "cache.idx", kept across runs and trimmed to the preferences' size limit at start-up
// and as files arrive. Each kind of file has a ceiling on its size (CaCeiling).
// Every entry starts stale, so each file is revalidated (If-Modified-Since) once per run when
// first asked for.
//
// A cache reference (CaRef) is an id with a generation: an open file handed to a client, or the
// entry itself (the one data procedures get). A reference whose entry or file has gone is refused
// (rfNumErr or an empty answer), never followed.
//
// "cache.idx", numbers in host order:
//   offset size field
//   0      4    magic 'BrIx' (0x42724978) as a host u32; the other byte order reads with the
//               record numbers swapped; no magic: the older format (no header, 560-byte records
//               without the MIME field)
//   4      4    0
//   8      624n records, zero-filled:
//     0    64   MIME type, Pascal string
//     64   4    last use, seconds since 1904
//     68   4    modification time (the server's Last-Modified), seconds since 1970, 0 unknown
//     72   4    size: written 0; a reader takes the file's length
//     76   33   cache file name, Pascal string ("<hex>.chc")
//     109  515  URL, C string; when the entry was asked for under a key of its own, the key
//               follows the URL's terminator as a second C string (readers that know only the URL
//               stop at its terminator)
//
// All calls come from the main thread.

#include "net/ca_entry.h"
#include "shell/dvf_files.h"

#include <cstdint>
#include <string>
#include <vector>

extern uint16_t gCaNumDwnlds;  // Entries downloading or finished but not delivered.
extern uint16_t gCaNumPending; // Entries queued.

// Reports an exception of the cache's idle (error -50). Start-up points it at the application's
// error display; without it the error goes to standard error.
extern void (*gCaErrorReporter)(long error);

constexpr uint32_t kCaIndexMagic = 0x42724978; // 'BrIx'
constexpr size_t kCaRecordSize = 624;
constexpr size_t kCaOldRecordSize = 560;
constexpr size_t kCaUrlField = 515;

// Opens the cache folder, loads "cache.idx" (see above), drops the least recently used entries
// until the total size is below the preferences' cache limit, rewrites the index and deletes every
// ".chc" file of the folder that no kept entry names. An error of making the index is returned
// and leaves the cache empty (it still works, without an index). An error of making the folder
// is returned and leaves the cache off: CaOpen then refuses every request with that error (and
// says why once on standard error), since there is nowhere to put a file.
//
// The folder is held by one running copy (a lock file, "cache.lock"). A copy that finds it held
// uses a private folder inside it for the run ("private-XXXXXX", its own index and files, removed
// by CaTerminate; the holder's start-up removes those of copies that have ended), and says so on
// standard error. CaGetCacheFolder then names the private folder.
[[nodiscard]] OSErr CaInit();

// Asks for url (http or https) under key (null: the URL). outRef, when given, receives an open
// reference to a cached copy at once, and completion is then never called later. completion
// (ref, refcon, done, replaced, error, message) gets the file open for reading when ref is not 0;
// the client reads and closes it (CaClose) inside the call; a non-zero result declares the file
// bad (the entry goes with its file). progress runs on the main thread once per idle pass while
// downloading; dataProc runs on the download thread, the entry's mutex held, with every chunk
// (it must not call the cache). refresh forgets the modification time for this request; force
// fetches in full.
//   - A held URL: handed out inside the call (done true), or with done false while a
//     revalidation is queued or runs (completion is then called again from CaIdle, for this
//     client too when another one's request queued the revalidation).
//   - A URL still queued for another client, not held yet (or asked for with refresh or force
//     while queued or running): the request joins that transfer; its completion is called when it
//     ends, after the first client's, with the file or the failure. One transfer serves them all.
//   - A URL being downloaded, not delivered yet and without an older copy: -58, nobody called.
// paramErr for a missing or too long URL or key, or a URL that is not http or https; CaInit's
// error when the cache has no folder.
//   kind sets the ceiling on the file's size (CaCeiling): a body past it fails with
// fsDataTooBigErr and the message "Too large (over N MB)", and a held copy past it is fetched
// again rather than handed out.
[[nodiscard]] OSErr CaOpen(DlClass cls, char const* url, CaRef* outRef, CaCompletionProc completion,
    CaProgressProc progress, CaDataProc dataProc, uintptr_t refcon, char const* key, uint8_t* outPending,
    bool refresh, bool force, DlKind kind = kDlAnyKind);

// Reads from an open reference's file at its mark; *length holds the count to read, then the count
// read. eofErr when the file ends first; rfNumErr for a reference that is not an open file.
[[nodiscard]] OSErr CaRead(CaRef ref, void* buffer, int32_t* length);
// The open file's length, 0 on error.
uint32_t CaGetFileSize(CaRef ref);
// The MIME type as a Pascal string (empty for a stale reference). Always 0.
OSErr CaGetMimeType(CaRef ref, Str255 out);
uint32_t CaGetModTime(CaRef ref);
// The URL into out (kCaMaxKey + 1 bytes); empty for a stale reference. Returns out.
char* CaGetURL(CaRef ref, char* out);
// Closes an open reference; an entry whose last download failed then goes with its file. A null
// or stale reference is ignored.
void CaClose(CaRef ref);

// The pump, once per main-loop pass: delivers finished and failed transfers, keeps the files held
// under the preferences' size limit (least recently used first, as start-up trims; files being
// fetched or held open stay), reports progress,
// starts queued transfers within the limits and rewrites the index when it changed (while
// transfers keep finishing, at most once a second; at once when the last one is delivered). A completion
// may call it again, or ask for other URLs.
void CaIdle();
// Stops every transfer of class cls or lower at once (all are woken, then joined); the entries
// that were queued or downloading go with their files. Nobody is called.
void CaStopDownloads(DlClass cls);
// The same for one owner's transfers only (a chat window's, when several are open): those whose
// waiting client's refcon owns accepts for owner. Transfers nobody waits for are left running.
using CaOwnerProc = bool (*)(uintptr_t refcon, uintptr_t owner);
void CaStopDownloads(DlClass cls, CaOwnerProc owns, uintptr_t owner);
// The entry becomes stale for this run: its next request fetches it in full. The index keeps its
// modification time.
void CaMarkDirty(char const* keyOrURL);
void CaMarkAllDirty();
// Every entry is stale as at a new start: its next request asks the server whether it changed
// (If-Modified-Since) and keeps the copy held when not.
void CaMarkAllStale();
// Whether an entry exists under the key or URL.
bool CaCheckFile(char const* keyOrURL);
// Opens the copy held under the key or URL for reading, with no request and no revalidation
// (*outRef, to be closed with CaClose). fnfErr when nothing is held or a transfer of it is under
// way; the file's error otherwise.
[[nodiscard]] OSErr CaOpenHeld(char const* keyOrURL, CaRef* outRef);
// The cache folder, made when missing.
[[nodiscard]] OSErr CaGetCacheFolder(DVF_FldrRef* folder);
// Empties the cache: every transfer is stopped, every entry goes with its file, and the index is
// rewritten empty. Clients still waiting are not called; the zap listener is, at the end.
void CaZap();
// Called by CaZap once the cache is empty, so that an index kept beside the cache (the prop
// store's) drops what the cache no longer holds. Set by the prop store while it is open.
extern void (*gCaZapListener)();
// Stops every transfer and empties the map. A delivery the index does not show yet is written
// first; nothing else is (staleness marks last for the run only).
void CaTerminate();

// A descriptor that becomes readable when a transfer ends (the main loop's wait may watch it);
// CaIdle drains it. -1 before CaInit.
int CaWakeFd();

namespace net {

// One record of "cache.idx".
struct CaIndexRec {
    std::string mimeType;
    uint32_t lastUse = 0;
    uint32_t modTime = 0;
    uint32_t size = 0;
    std::string fileName;
    std::string url;
    std::string key; // Empty: the URL is the key.
};

// Reads "cache.idx" (any byte order, either format). Records are judged one by one: a bad length,
// a missing terminator, an empty URL or a file name that is not "<hex>.chc" skips the record
// (counted in *skipped when given).
std::vector<CaIndexRec> CaParseIndex(uint8_t const* data, size_t size, size_t* skipped = nullptr);
// The current format in host order. A key that does not fit beside its URL is left out (the
// entry then comes back under its URL).
std::vector<uint8_t> CaBuildIndex(std::vector<CaIndexRec> const& records);

}
