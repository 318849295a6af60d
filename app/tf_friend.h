#pragma once
// Tell a friend: a modal dialog (1100) taking a friend's name and e-mail address and a message,
// posted as a form to the maker's web server ("/cgi-bin/tellfriend.pl" below the web base's path)
// over a plain TCP connection that closes as soon as the post is handed over; the answer is not
// read. Send is enabled once the address has an "@" with a "." after it; Return or Enter press
// it, and the post goes out for any address with an "@".

#include "platform/mac_errors.h"
#include "platform/mac_types.h"

#include <cstdint>
#include <string>

constexpr int16_t kTfDialogID = 1100;
constexpr char const* kTfPath = "/cgi-bin/tellfriend.pl";

// Runs the dialog. 0 when cancelled or posted; paramErr for a web base that is not "http://";
// the transport's error when the connection cannot open.
OSErr TfOpen();

// The form body: "name=...&email=...&msg=..." with the values (Mac Roman) in UTF-8, form-encoded.
std::string TfFormBody(std::string const& name, std::string const& email, std::string const& message);
// Where the post goes for a web base: false unless it is "http://host[:port][/path]".
bool TfTarget(std::string const& base, std::string* host, uint16_t* port, std::string* path);
// The whole request for that target and body.
std::string TfRequest(std::string const& host, uint16_t port, std::string const& path, std::string const& body);
