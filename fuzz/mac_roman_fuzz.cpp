// Text from outside (typed text, the clipboard, window titles) arrives as UTF-8 and becomes Mac
// Roman; any bytes must convert without fault, and Mac Roman must survive the trip back. The
// clipboard's text also changes its line ends at the edge: scrap text without line feeds of its
// own survives the trip through the desktop's form.

#include "platform/text/text.h"
#include "platform/textedit/textedit.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view in(reinterpret_cast<char const*>(data), size);
    std::string mac = platform::Utf8ToMacRoman(in);
    if (mac.size() > in.size())
        std::abort();
    if (platform::Utf8ToMacRoman(platform::MacRomanToUtf8(in)) != in)
        std::abort();
    std::string scrap = platform::ScrapTextFromUtf8(in);
    if (scrap.size() > in.size())
        std::abort();
    if (in.find('\n') == std::string_view::npos && platform::ScrapTextFromUtf8(platform::ScrapTextToUtf8(in)) != in)
        std::abort();
    (void)platform::StyleTextWidth(platform::TextStyleRec { applFont, 10, 0 }, mac.data(), int32_t(mac.size()));
    return 0;
}
