// The process scrap: one block of data per flavor type, cleared as a whole.
//
// FIXME: the scrap is not shared with the desktop's clipboard yet.

#include "platform/textedit/textedit.h"

#include <cstring>
#include <map>
#include <string>

namespace {

struct ScrapState {
    std::map<ScrapFlavorType, std::string> flavors;
};

ScrapState& scrapState()
{
    static ScrapState state;
    return state;
}

ScrapRef scrapRef() { return reinterpret_cast<ScrapRef>(&scrapState()); }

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
    scrapState().flavors[type].assign(static_cast<char const*>(data), size_t(size));
    return noErr;
}

OSStatus GetScrapFlavorSize(ScrapRef scrap, ScrapFlavorType type, int32_t* size)
{
    if (scrap != scrapRef() || !size)
        return paramErr;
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
    auto it = scrapState().flavors.find(type);
    if (it == scrapState().flavors.end())
        return noTypeErr;
    size_t n = std::min<size_t>(size_t(*size), it->second.size());
    if (n)
        std::memcpy(data, it->second.data(), n);
    *size = int32_t(n);
    return noErr;
}
