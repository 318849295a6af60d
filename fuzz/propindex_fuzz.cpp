// Feeds arbitrary bytes as one of the prop store's indexes (the first byte picks "props.idx" or
// "propcache.idx"; for the local index a few prop files lie beside it) and opens the store over
// them in a temporary home.

#include "fuzz_home.h"
#include "net/ca_cache.h"
#include "props/pm_store.h"
#include "resources/app_resources.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string g_home;

void writeFile(std::string const& path, uint8_t const* data, size_t size)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size)
            (void)!std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (g_home.empty()) {
        g_home = fuzzsupport::MakeFuzzHome("brelm-fuzz-props");
        (void)platform::LoadAppResources();
        (void)PmInit(); // Makes the folders.
        PmTerminate();
        // Two prop files the fuzzed local index may name.
        static uint8_t const header[136] = { 0, 1 };
        writeFile(g_home + "/config/brelm/Props/a.prp", header, sizeof header);
        writeFile(g_home + "/config/brelm/Props/b.prp", header, 10);
    }
    if (size < 1)
        return 0;
    bool const local = data[0] & 1;
    std::string path = local ? g_home + "/config/brelm/Props/props.idx" : g_home + "/cache/brelm/propcache.idx";
    writeFile(path, data + 1, size - 1);
    (void)PmInit();
    PmTerminate();
    return 0;
}
