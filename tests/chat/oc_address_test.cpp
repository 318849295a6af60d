// The address check of the open-connection window: what a typed address becomes, or which message
// says why it cannot be connected to.

#include "chat/oc_address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct AddressCaseRec {
    char const* typed;
    int16_t message;   // 0: handed over.
    char const* url;   // Handed over (message 0), or the text the message names.
    bool web;
};

constexpr AddressCaseRec kCases[] = {
    // Blanks around the text go; nothing left asks for an address.
    { "  brelm://127.0.0.1:12005/7 \t", 0, "brelm://127.0.0.1:12005/7", false },
    { "", kOcNoAddress, "", false },
    { "   ", kOcNoAddress, "", false },
    // No "://": a world.
    { "127.0.0.1:12005/3", 0, "brelm://127.0.0.1:12005/3", false },
    { "bob:pw@host", 0, "brelm://bob:pw@host", false },
    { "example.org", 0, "brelm://example.org", false },
    // The scheme's letter case.
    { "BRELM://host:12005/", 0, "brelm://host:12005/", false },
    { "Brelm://host", 0, "brelm://host", false },
    // The web's addresses go to the browser as typed.
    { "http://127.0.0.1:8080/a b", 0, "http://127.0.0.1:8080/a b", true },
    { "HTTPS://example.org/", 0, "HTTPS://example.org/", true },
    // Other schemes, with or without "//".
    { "ftp://host/", kOcNotWorld, "ftp://host/", false },
    { "file:///tmp/room", kOcNotWorld, "file:///tmp/room", false },
    { "file:/tmp/room", kOcNotWorld, "file:/tmp/room", false },
    { "about:", kOcNotWorld, "about:", false },
    { "host://x", kOcNotWorld, "host://x", false },
    // Hosts.
    { "brelm://", kOcNoHost, "brelm://", false },
    { "brelm:///7", kOcNoHost, "brelm:///7", false },
    { "brelm://bob:pw@:12005/", kOcNoHost, "brelm://bob:pw@:12005/", false },
    { "brelm://my host/", kOcNoHost, "brelm://my host/", false },
    { "brelm://ho\x01st/", kOcNoHost, "brelm://ho\x01st/", false },
    { "brelm://[::1/", kOcNoHost, "brelm://[::1/", false },
    { "[::1", kOcNoHost, "[::1", false },
    { "brelm://[]:12005/", kOcNoHost, "brelm://[]:12005/", false },
    // IPv6 and credentials.
    { "brelm://[::1]:12005/4", 0, "brelm://[::1]:12005/4", false },
    { "[::1]/2", 0, "brelm://[::1]/2", false },
    { "brelm://bob:p:w@[::1]:9/", 0, "brelm://bob:p:w@[::1]:9/", false },
    // Ports: a number from 1 to 65535, after ":" or as the "?" form.
    { "host:1", 0, "brelm://host:1", false },
    { "host:65535/", 0, "brelm://host:65535/", false },
    { "host:0", kOcBadPort, "host:0", false },
    { "host:65536", kOcBadPort, "host:65536", false },
    { "host:12x05", kOcBadPort, "host:12x05", false },
    { "host:-1/", kOcBadPort, "host:-1/", false },
    { "brelm://host:/", kOcBadPort, "brelm://host:/", false },
    { "brelm://[::1]x/", kOcBadPort, "brelm://[::1]x/", false },
    { "brelm://host/?12005/7", 0, "brelm://host/?12005/7", false },
    { "brelm://host/?0/7", kOcBadPort, "brelm://host/?0/7", false },
    { "brelm://host/?70000", kOcBadPort, "brelm://host/?70000", false },
};

TEST(OcAddressTest, TypedTextBecomesTheHandedOverURLOrTheMessage)
{
    for (AddressCaseRec const& c : kCases) {
        SCOPED_TRACE(c.typed);
        chat::OcAddressRec r = chat::CheckWorldAddress(c.typed);
        EXPECT_EQ(r.message, c.message);
        if (c.message == 0) {
            EXPECT_EQ(r.url, c.url);
            EXPECT_EQ(r.web, c.web);
        } else {
            EXPECT_EQ(r.typed, c.url);
            EXPECT_TRUE(r.url.empty());
        }
    }
}

// The prefix may push a world URL past what a chat window takes: refused whole, never cut into
// another world's address.
TEST(OcAddressTest, AWorldURLLongerThan255CharactersIsRefused)
{
    std::string host(240, 'h');
    EXPECT_EQ(chat::CheckWorldAddress(host + ":12005").message, 0); // 8 + 246 = 254.
    EXPECT_EQ(chat::CheckWorldAddress(host + ":12005/").message, 0); // 255.
    chat::OcAddressRec r = chat::CheckWorldAddress(host + ":12005/7");
    EXPECT_EQ(r.message, kOcTooLong);
    EXPECT_EQ(r.typed, host + ":12005/7");
}

}
