// The address check of the open-connection window.

#include "chat/oc_address.h"

#include "chat/cw_connect.h"
#include "net/nw_transport.h"

#include <algorithm>
#include <cctype>

namespace {

bool ocBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool ocControlOrBlank(char c) { return uint8_t(c) <= 0x20 || c == 0x7F; }

std::string ocLower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// "name:" at the start, followed by "/" or by nothing.
bool ocSchemeWithoutHost(std::string const& text)
{
    auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    for (size_t i = 1; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return colon + 1 == text.size() || text[colon + 1] == '/';
}

// The host and port of a world URL's text after "://": 0 when they may be connected to, else
// the message. The transport's reading decides in the end; this only tells apart what it refuses
// and what it would take wrongly (a port with letters behind its digits).
int16_t ocCheckAuthority(std::string const& rest)
{
    std::string authority = rest.substr(0, rest.find('/'));
    // The user part ends at the last "@" (the host cannot hold one).
    if (auto at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    std::string host;
    std::string port; // With its ":".
    if (!authority.empty() && authority[0] == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos)
            return kOcNoHost;
        host = authority.substr(1, close - 1);
        port = authority.substr(close + 1);
    } else {
        auto colon = authority.find(':');
        host = authority.substr(0, colon);
        port = colon == std::string::npos ? std::string() : authority.substr(colon);
    }
    if (host.empty() || std::any_of(host.begin(), host.end(), ocControlOrBlank))
        return kOcNoHost;
    if (!port.empty()) {
        bool digits = port.size() >= 2 && port[0] == ':'
            && std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits)
            return kOcBadPort;
    }
    net::NwAddressRec address;
    if (!net::ParseWorldAddress(rest.c_str(), &address))
        return kOcBadPort; // The host passed above: what is left is a port out of range.
    return 0;
}

}

chat::OcAddressRec chat::CheckWorldAddress(std::string_view typed)
{
    OcAddressRec result;
    size_t first = 0;
    size_t last = typed.size();
    while (first < last && ocBlank(typed[first]))
        ++first;
    while (last > first && ocBlank(typed[last - 1]))
        --last;
    result.typed.assign(typed.substr(first, last - first));
    std::string const& text = result.typed;
    if (text.empty()) {
        result.message = kOcNoAddress;
        return result;
    }
    std::string rest;
    auto sep = text.find("://");
    if (sep == std::string::npos) {
        // A host, with a user part, port or room perhaps: the world it names. A scheme followed by
        // nothing or a path ("file:/tmp/x", "about:") is another kind of address.
        if (ocSchemeWithoutHost(text)) {
            result.message = kOcNotWorld;
            return result;
        }
        rest = text;
    } else {
        std::string scheme = ocLower(std::string_view(text).substr(0, sep));
        if (scheme == "http" || scheme == "https") {
            result.web = true;
            result.url = text;
            return result;
        }
        if (scheme != "brelm") {
            result.message = kOcNotWorld;
            return result;
        }
        rest = text.substr(sep + 3);
    }
    if (int16_t message = ocCheckAuthority(rest); message != 0) {
        result.message = message;
        return result;
    }
    result.url = "brelm://" + rest;
    if (result.url.size() > kCwWorldURLMax) {
        // Cut, it would name another world or room.
        result.url.clear();
        result.message = kOcTooLong;
    }
    return result;
}
