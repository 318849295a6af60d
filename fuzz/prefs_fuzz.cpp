// Arbitrary preferences files, read from memory as loading reads the file's head: the record
// takes what the file holds over factory values, and afterwards every string is terminated,
// voices, text sizes, the sound volume and window sizes are in range, and the identifier's
// checksum is consistent when the record ended before it.

#include "shell/ma_prefs.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    PfGenSettingRec s {};
    s.speechVoice = s.ownVoice = 1;
    s.smallTextSize = s.balloonTextSize = s.logTextSize = 10;
    std::memset(s.installID, 0x5A, sizeof s.installID);
    s.idChecksum = shell::PfIDChecksum(s);
    PfGenSettingRec const before = s;

    shell::PfReadRec read = shell::PfReadRecordBytes(data, size, &s);
    if (read.got > kPfRecordSize || (size >= 4 && read.got > size - 4))
        abort();
    if (read.lengthWordDamaged != (size < 4) || (read.lengthWordDamaged && std::memcmp(&s, &before, sizeof s) != 0))
        abort();
    if (read.got < offsetof(PfGenSettingRec, idChecksum) + 4 && s.idChecksum != shell::PfIDChecksum(s))
        abort();
    shell::PfSanitize(&s);
    if (strnlen(s.defaultURL, sizeof s.defaultURL) == sizeof s.defaultURL || strnlen(s.userName, sizeof s.userName) == sizeof s.userName
        || strnlen(s.loginName, sizeof s.loginName) == sizeof s.loginName
        || strnlen(s.loginPassword, sizeof s.loginPassword) == sizeof s.loginPassword)
        abort();
    if (s.speechVoice < 1 || s.speechVoice > kPfVoiceCount || s.ownVoice < 1 || s.ownVoice > kPfVoiceCount)
        abort();
    for (uint16_t size : { s.smallTextSize, s.balloonTextSize, s.logTextSize }) {
        if (size < kPfMinTextSize || size > kPfMaxTextSize)
            abort();
    }
    if (s.soundVolume > 256)
        abort();
    for (Point p : { s.logWinSize, s.roomListSize, s.propListSize, s.propImportSize, s.soundsWinSize, s.userListSize,
             s.scriptEditorSize }) {
        if (p.v < 100 || p.h < 100 || p.v > 16384 || p.h > 16384)
            abort();
    }
    return 0;
}
