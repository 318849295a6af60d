#pragma once
// The address check of the open-connection window: what a user typed as a world address becomes
// the URL handed to the chat window, or the reason it cannot be one. A pure function of the text,
// so it can be fuzzed and tested without a window.
//
//   typed                                            outcome
//   blanks around the text                           removed
//   nothing                                          kOcNoAddress
//   no "://" ("127.0.0.1:12005/3", "bob:pw@host")    "brelm://" put in front
//   a scheme and no "//" ("file:/tmp", "about:")     kOcNotWorld
//   "brelm" in another letter case                   written "brelm"
//   "http", "https" (any letter case)                handed over as typed (the browser's)
//   any other scheme                                 kOcNotWorld
//   an empty host, blanks or control characters in
//   it, "[" without "]"                              kOcNoHost
//   a port that is not a number from 1 to 65535      kOcBadPort
//   a world URL longer than 255 characters           kOcTooLong

#include <cstdint>
#include <string>
#include <string_view>

// The window's texts, 'STR#' 600: the two field labels, then the messages ("%s": the address as
// typed, without the blanks around it).
constexpr int16_t kOcStringsID = 600;
enum : int16_t {
    kOcNoAddress = 3,   // "Type a world address, such as brelm://host:12005/"
    kOcNotWorld = 4,    // "%s is not a world address"
    kOcNoHost = 5,      // "%s has no host name"
    kOcBadPort = 6,     // "The port in %s must be a number from 1 to 65535"
    kOcNoName = 7,      // "Type a name for the bookmark"
    kOcCannotConnect = 8, // "Could not connect to %s: %s"
    kOcTooLong = 9,     // "%s is too long for a world address"
};

namespace chat {

struct OcAddressRec {
    int16_t message = 0; // 0 when url may be handed over, else the index in 'STR#' 600.
    bool web = false;    // An "http" or "https" address: the browser's, not a world.
    std::string typed;   // The text without the blanks around it (what the message names).
    std::string url;     // The URL to hand over (message 0 only).
};

OcAddressRec CheckWorldAddress(std::string_view typed);

}
