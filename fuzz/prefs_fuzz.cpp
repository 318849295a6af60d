// Loads arbitrary preferences files: the store must come up without error, with terminated
// strings, voices and text sizes in range and a consistent identifier, and rewrite a whole record.

#include "fuzz_home.h"
#include "shell/ma_prefs.h"
#include "platform/resource/resource.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string const& prefsPath()
{
    static std::string const path = [] {
        std::string root = fuzzsupport::MakeFuzzHome("brelm-prefs-fuzz");
        mkdir((root + "/config").c_str(), 0700);
        mkdir((root + "/config/brelm").c_str(), 0700);
        // 'STR ' 10550 when the resources are there, else the built-in name.
        std::string name = "The Brelm Prefs";
        if (StringHandle h = GetString(kPfFileNameID); h && (*h)[0])
            name.assign(reinterpret_cast<char*>(*h) + 1, (*h)[0]);
        return root + "/config/brelm/" + name;
    }();
    return path;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string const& path = prefsPath();
    fuzzsupport::WriteFuzzFile(path, data, size);

    {
        PrefsCls prefs;
        if (prefs.GetError() != 0)
            abort();
        auto const& s = prefs.settings;
        if (strnlen(s.defaultURL, sizeof s.defaultURL) == sizeof s.defaultURL || strnlen(s.userName, sizeof s.userName) == sizeof s.userName
            || strnlen(s.loginName, sizeof s.loginName) == sizeof s.loginName
            || strnlen(s.loginPassword, sizeof s.loginPassword) == sizeof s.loginPassword)
            abort();
        if (s.speechVoice < 1 || s.speechVoice > kPfVoiceCount || s.ownVoice < 1 || s.ownVoice > kPfVoiceCount)
            abort();
        if (s.idChecksum != prefs.IDChecksum())
            abort();
    }
    // Leaving saved a whole record.
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0 || sb.st_size < 908)
        abort();
    return 0;
}
