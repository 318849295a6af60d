// The speech set-up of start-up: the voice table, the speech channel and the voices menus.
#include "app/ma_main.h"

#include "chat/cw_users.h"

#include "platform/gestalt/gestalt.h"
#include "shell/ma_menus.h"
#include "shell/ma_prefs.h"

#include <algorithm>
#include <array>

SpeechChannel gSpeechChannel = nullptr;

// The program's voices: voice n (1-based, as kept in the preferences and sent between users) is
// entry n - 1. Never reorder or rename: a voice number must mean the same voice on every machine.
platform::SpeechVoiceRec const gVoiceTable[21] = {
    { FourCC("gala"), 300, "en-us+f1", "Ada", 2 },
    { FourCC("mtk3"), 41, "en+m1", "Bram", 1 },
    { FourCC("mtk3"), 36, "en+m2", "Cole", 1 },
    { FourCC("mtk3"), 40, "en+m3", "Dell", 1 },
    { FourCC("mtk3"), 26, "en+m4", "Egan", 1 },
    { FourCC("mtk3"), 16, "en+m5", "Finn", 1 },
    { FourCC("gala"), 100, "en-us+f2", "Gwen", 2 },
    { FourCC("mtk3"), 50, "en+m6", "Hal", 1 },
    { FourCC("mtk3"), 35, "en+m7", "Ivo", 1 },
    { FourCC("mtk3"), 38, "en+croak", "Jasper", 1 },
    { FourCC("mtk3"), 1, "en+whisper", "Kit", 0 },
    { FourCC("mtk3"), 39, "en+klatt", "Lars", 1 },
    { FourCC("mtk3"), 30, "en+klatt2", "Moss", 1 },
    { FourCC("mtk3"), 4, "en+klatt3", "Nils", 1 },
    { FourCC("mtk3"), 2, "en+f3", "Opal", 2 },
    { FourCC("mtk3"), 31, "en+f4", "Pia", 2 },
    { FourCC("mtk3"), 3, "en+f5", "Quinn", 2 },
    { FourCC("mtk3"), 5, "en+whisperf", "Rue", 2 },
    { FourCC("mtk3"), 9, "en+klatt4", "Saul", 1 },
    { FourCC("gala"), 200, "en-us+f3", "Tess", 2 },
    { FourCC("mtk3"), 6, "en+m8", "Ulf", 1 },
};

namespace {

std::array<VoiceSpec, 21> maVoiceSpecs()
{
    std::array<VoiceSpec, 21> specs {};
    for (size_t i = 0; i < specs.size(); ++i)
        specs[i] = { gVoiceTable[i].creator, gVoiceTable[i].id };
    return specs;
}

}

std::array<VoiceSpec, 21> const gVoices = maVoiceSpecs();
int16_t const gNumVoices = 21;

namespace {

// A voice number from the preferences file is outside input: anything outside 1..21 reads as 1.
int16_t maVoiceNumber(uint16_t stored)
{
    return (stored >= 1 && stored <= uint16_t(gNumVoices)) ? int16_t(stored) : int16_t(1);
}

void maDisableMenu(int16_t menuID)
{
    if (MenuRef menu = GetMenuHandle(menuID))
        DisableMenuItem(menu, 0);
}

}

OSErr maSetUpSpeech()
{
    platform::SetSpeechVoices(gVoiceTable, gNumVoices);
    // espeak-ng starts first: the speech answer of Gestalt reads the data folder it has found.
    bool started = platform::SpeechAvailable();
    long response = 0;
    OSErr err = Gestalt(FourCC("ttsc"), &response);
    // The chat windows speak lines of users without a voice on the application's channel.
    chat::SetAppSpeechChannel(&gSpeechChannel);
    chat::SetSpeechAvailable(err == noErr && (response & 1) && started);
    if (err != noErr || !(response & 1) || !started) {
        maDisableMenu(kMaSpeechMenuID);
        return err != noErr ? err : OSErr(noSynthFound);
    }
    MaEnableSpeechCommand();
    maSysStats |= kMaSpeechPresent;

    int16_t speechVoice = maPrefs ? maVoiceNumber(maPrefs->settings.speechVoice) : 1;
    int16_t ownVoice = maPrefs ? maVoiceNumber(maPrefs->settings.ownVoice) : 1;
    err = NewSpeechChannel(&gVoices[speechVoice - 1], &gSpeechChannel);
    if (err != noErr)
        gSpeechChannel = nullptr;

    MenuRef ownMenu = GetMenuHandle(kMaOwnVoiceMenuID);
    MenuRef speechMenu = GetMenuHandle(kMaSpeechVoiceMenuID);
    for (int16_t n = 0; n < gNumVoices; ++n) {
        VoiceDescription description {};
        if (GetVoiceDescription(&gVoices[n], &description, int32_t(sizeof description)) != noErr)
            continue;
        if (ownMenu)
            (void)AppendMenuItemText(ownMenu, description.name); // Ignored: the menu is ours.
        if (speechMenu)
            (void)AppendMenuItemText(speechMenu, description.name); // Ignored: the menu is ours.
    }
    if (maPrefs && maPrefs->settings.speechOn) {
        if (MenuRef menu = GetMenuHandle(kMaSpeechMenuID))
            SetMenuItemText(menu, 1, reinterpret_cast<ConstStr255Param>("\x0A" "Speech Off"));
    }
    if (ownMenu)
        CheckMenuItem(ownMenu, ownVoice, true);
    if (speechMenu)
        CheckMenuItem(speechMenu, speechVoice, true);
    return err;
}
