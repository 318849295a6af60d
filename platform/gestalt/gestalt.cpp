#include "platform/gestalt/gestalt.h"

#include <atomic>
#include <espeak-ng/speak_lib.h>
#include <string>
#include <unistd.h>

namespace {

std::atomic<int> gsSpeechOverride { -1 };

// espeak-ng is asked once whether its voice data is present; starting it for real is the speech
// module's business.
bool gsProbeSpeech()
{
    static int answer = [] {
        char const* path = nullptr;
        (void)espeak_Info(&path); // Ignored: the version text; only the data path matters.
        if (!path)
            return 0;
        std::string phonemes = std::string(path) + "/phontab";
        return access(phonemes.c_str(), R_OK) == 0 ? 1 : 0;
    }();
    return answer != 0;
}

}

OSErr Gestalt(OSType selector, long* response)
{
    if (!response)
        return paramErr;
    switch (selector) {
    case FourCC("sysv"):
        *response = kGestaltSystemVersion;
        return noErr;
    case FourCC("help"):
        *response = kGestaltHelpMgrPresent;
        return noErr;
    case FourCC("fpu "):
        *response = kGestaltFPUType;
        return noErr;
    case FourCC("fold"):
        *response = kGestaltFindFolderPresent;
        return noErr;
    case FourCC("sysa"):
        *response = 2; // A PowerPC-class architecture in the toolbox's terms: anything but 68k.
        return noErr;
    case FourCC("ttsc"): {
        int pinned = gsSpeechOverride.load();
        bool present = pinned >= 0 ? pinned != 0 : gsProbeSpeech();
        *response = present ? kGestaltSpeechMgrPresent : 0;
        return noErr;
    }
    default:
        return gestaltUndefSelectorErr;
    }
}

namespace platform {

void SetSpeechAvailableOverride(int available)
{
    gsSpeechOverride = available < 0 ? -1 : (available ? 1 : 0);
}

}
