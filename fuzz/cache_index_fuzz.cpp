// Loads arbitrary "cache.idx" files: every record kept names a plain cache file and a terminated
// URL, the rewritten index reads back the same, and the cache's start (which deletes files) never
// touches anything outside its folder.

#include "fuzz_home.h"
#include "net/ca_cache.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string const& rootPath()
{
    static std::string const path = fuzzsupport::MakeFuzzHome("brelm-cache-fuzz");
    return path;
}


}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    auto records = net::CaParseIndex(data, size);
    for (auto const& r : records) {
        if (!net::CaIsCacheFileName(r.fileName) || r.url.empty() || r.url.size() >= kCaUrlField
            || r.mimeType.size() > 63 || std::strlen(r.url.c_str()) != r.url.size())
            abort();
    }
    std::vector<uint8_t> again = net::CaBuildIndex(records);
    auto reread = net::CaParseIndex(again.data(), again.size());
    if (reread.size() != records.size())
        abort();
    for (size_t i = 0; i < records.size(); ++i) {
        if (reread[i].url != records[i].url || reread[i].fileName != records[i].fileName
            || reread[i].modTime != records[i].modTime || reread[i].lastUse != records[i].lastUse)
            abort();
    }

    // The whole start, with the files the records name present, beside a file one folder up
    // whose name a record may try to reach.
    std::string const& root = rootPath();
    std::string folder = root + "/cache/brelm";
    static uint8_t const kSentinel[] = "keep";
    if (CaInit() != noErr) // Makes the folders.
        abort();
    CaTerminate();
    fuzzsupport::WriteFuzzFile(root + "/cache/sentinel.chc", kSentinel, 4);
    for (auto const& r : records)
        fuzzsupport::WriteFuzzFile(folder + "/" + r.fileName, data, std::min<size_t>(size, 16));
    fuzzsupport::WriteFuzzFile(folder + "/cache.idx", data, size);
    if (CaInit() != noErr)
        abort();
    uint64_t total = 0;
    for (auto const& r : records)
        total += r.size ? r.size : std::min<size_t>(size, 16);
    // Below the default size limit nothing is trimmed: each record is kept unless it clashes.
    for (auto const& r : records) {
        if (total < 10485760 && !CaCheckFile(r.key.empty() ? r.url.c_str() : r.key.c_str()) && r.key.size() <= kCaMaxKey
            && r.url.size() <= kCaMaxKey) {
            // Left out only for a shared file name or an earlier record under the same key.
            size_t shared = 0;
            for (auto const& o : records)
                shared += o.fileName == r.fileName || (o.key.empty() ? o.url : o.key) == (r.key.empty() ? r.url : r.key);
            if (shared < 2)
                abort();
        }
    }
    CaTerminate();
    struct stat st {};
    if (stat((root + "/cache/sentinel.chc").c_str(), &st) != 0)
        abort();
    return 0;
}
