// The speech set-up of start-up: the voice table, the speech channel and the voices menus.
#include "app/ma_main.h"

#include "chat/cw_users.h"

#include "platform/gestalt/gestalt.h"
#include "shell/ma_menus.h"
#include "shell/ma_prefs.h"

#include <algorithm>

SpeechChannel gSpeechChannel = nullptr;

// Voice n (1-based, as kept in the preferences and sent between users) is entry n - 1.
VoiceSpec const gVoices[21] = {
    { FourCC("gala"), 300 }, { FourCC("mtk3"), 41 }, { FourCC("mtk3"), 36 }, { FourCC("mtk3"), 40 },
    { FourCC("mtk3"), 26 }, { FourCC("mtk3"), 16 }, { FourCC("gala"), 100 }, { FourCC("mtk3"), 50 },
    { FourCC("mtk3"), 35 }, { FourCC("mtk3"), 38 }, { FourCC("mtk3"), 1 }, { FourCC("mtk3"), 39 },
    { FourCC("mtk3"), 30 }, { FourCC("mtk3"), 4 }, { FourCC("mtk3"), 2 }, { FourCC("mtk3"), 31 },
    { FourCC("mtk3"), 3 }, { FourCC("mtk3"), 5 }, { FourCC("mtk3"), 9 }, { FourCC("gala"), 200 },
    { FourCC("mtk3"), 6 },
};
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
