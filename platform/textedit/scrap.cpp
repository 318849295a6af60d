// The scrap: one block of data per flavor type, cleared as a whole. Its text ('TEXT', Mac Roman
// with CR line ends) is the desktop's clipboard (UTF-8 with LF line ends): putting text puts it
// on the clipboard, and text another program copied there replaces the scrap when it is read.
// A PNG picture another program copied is read when the picture flavor's size is asked (a paste
// starts there), and becomes the scrap's picture. The other flavors stay in the process.

#include "platform/textedit/textedit.h"
#include "platform/textedit/scrap.h"

#include "platform/backend/backend.h"
#include "platform/text/text.h"

#include <cstring>
#include <map>
#include <string>

namespace {

constexpr ScrapFlavorType kTextFlavor = FourCC("TEXT");

struct ScrapState {
    std::map<ScrapFlavorType, std::string> flavors;
    std::string shared; // The clipboard text as we last put or took it: a change is someone else's.
};

ScrapState& scrapState()
{
    static ScrapState state;
    return state;
}

ScrapRef scrapRef() { return reinterpret_cast<ScrapRef>(&scrapState()); }

// Text another program copied since we last looked becomes the whole scrap. True when the
// desktop's clipboard holds text (the scrap's text is then that text).
bool scrapTakeDesktopText()
{
    platform::Backend* backend = platform::CurrentBackend();
    std::string utf8;
    if (!backend || !backend->GetClipboardText(&utf8))
        return false;
    ScrapState& state = scrapState();
    if (utf8 == state.shared)
        return true;
    state.shared = utf8;
    state.flavors.clear();
    state.flavors[kTextFlavor] = platform::ScrapTextFromUtf8(utf8);
    return true;
}

// A picture another program has on the clipboard becomes the scrap's picture. What else the
// scrap held was put there before that copy and goes, except the text the same copy offers.
void scrapTakeDesktopPicture(bool desktopText)
{
    platform::Backend* backend = platform::CurrentBackend();
    std::string png;
    if (!backend || !backend->GetClipboardPicture(&png))
        return;
    ScrapState& state = scrapState();
    auto held = state.flavors.find(kScrapPictureFlavor);
    if (held != state.flavors.end() && held->second == png)
        return;
    auto text = state.flavors.find(kTextFlavor);
    std::string keptText;
    bool const keep = desktopText && text != state.flavors.end();
    if (keep)
        keptText = std::move(text->second);
    state.flavors.clear();
    if (keep)
        state.flavors[kTextFlavor] = std::move(keptText);
    state.flavors[kScrapPictureFlavor] = std::move(png);
}

}

namespace platform {

std::string ScrapTextToUtf8(std::string_view macRoman)
{
    std::string text;
    text.reserve(macRoman.size());
    for (size_t i = 0; i < macRoman.size(); ++i) {
        if (macRoman[i] == '\r') {
            text += '\n';
            if (i + 1 < macRoman.size() && macRoman[i + 1] == '\n')
                ++i; // Already a pair: one line end.
        } else {
            text += macRoman[i];
        }
    }
    return MacRomanToUtf8(text);
}

std::string ScrapTextFromUtf8(std::string_view utf8)
{
    std::string roman = Utf8ToMacRoman(utf8);
    std::string text;
    text.reserve(roman.size());
    for (size_t i = 0; i < roman.size(); ++i) {
        if (roman[i] == '\r' && i + 1 < roman.size() && roman[i + 1] == '\n')
            continue; // CR LF is one line end.
        text += roman[i] == '\n' ? '\r' : roman[i];
    }
    return text;
}

}

OSStatus ClearCurrentScrap()
{
    scrapState().flavors.clear();
    return noErr;
}

OSStatus GetCurrentScrap(ScrapRef* scrap)
{
    if (!scrap)
        return paramErr;
    *scrap = scrapRef();
    return noErr;
}

OSStatus PutScrapFlavor(ScrapRef scrap, ScrapFlavorType type, uint32_t, int32_t size, void const* data)
{
    if (scrap != scrapRef() || size < 0 || (size > 0 && !data))
        return paramErr;
    ScrapState& state = scrapState();
    std::string& block = state.flavors[type];
    block.assign(static_cast<char const*>(data), size_t(size));
    if (type == kTextFlavor) {
        if (platform::Backend* backend = platform::CurrentBackend()) {
            state.shared = platform::ScrapTextToUtf8(block);
            backend->SetClipboardText(state.shared);
        }
    }
    return noErr;
}

OSStatus GetScrapFlavorSize(ScrapRef scrap, ScrapFlavorType type, int32_t* size)
{
    if (scrap != scrapRef() || !size)
        return paramErr;
    bool const desktopText = scrapTakeDesktopText();
    if (type == kScrapPictureFlavor)
        scrapTakeDesktopPicture(desktopText);
    auto it = scrapState().flavors.find(type);
    if (it == scrapState().flavors.end())
        return noTypeErr;
    *size = int32_t(it->second.size());
    return noErr;
}

// Copies at most *size bytes; *size becomes the number copied.
OSStatus GetScrapFlavorData(ScrapRef scrap, ScrapFlavorType type, int32_t* size, void* data)
{
    if (scrap != scrapRef() || !size || *size < 0)
        return paramErr;
    scrapTakeDesktopText();
    auto it = scrapState().flavors.find(type);
    if (it == scrapState().flavors.end())
        return noTypeErr;
    size_t n = std::min<size_t>(size_t(*size), it->second.size());
    if (n)
        std::memcpy(data, it->second.data(), n);
    *size = int32_t(n);
    return noErr;
}
