#pragma once
// The demo's web pages for the community and the program's own services: the forgotten-password
// and profile page ("/profile.php"), the tell-a-friend form's target (POST
// "/cgi-bin/tellfriend.pl", each post printed) and the update notice ("/thebrelm/osx_update.txt"):
// the running version, or a newer one ("newer"), or a newer one that is required ("required").
// No GoogleTest here: the demo world serves them too.

#include "support/local_http.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace testsupport {

constexpr char const* kWebProfilePath = "/profile.php";
constexpr char const* kWebTellFriendPath = "/cgi-bin/tellfriend.pl";
constexpr char const* kWebNoticePath = "/thebrelm/osx_update.txt";

// The notice for "", "newer" or "required"; false for any other kind.
bool UpdateNoticeFor(std::string const& kind, std::string* notice);

// Serves the pages above on web (the notice of the given kind, Last-Modified served); each
// tell-a-friend post is printed to out as "tell a friend: BODY" (out null: not printed).
void ServeCommunityPages(LocalHttp& web, std::string const& noticeKind, int64_t served, std::FILE* out);

}
