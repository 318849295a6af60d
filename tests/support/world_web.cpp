/*
 * Picks an update notice by kind, then puts it and two fixed pages on the local web server, with a
 * request hook that reports form posts when an output stream is given.
 */
#include "support/world_web.h"

namespace testsupport {

bool UpdateNoticeFor(std::string const& kind, std::string* notice)
{
    if (kind.empty()) {
        *notice = "<module curver=\"1010043\" minver=\"1000000\">This is the newest version.</module>";
        return true;
    }
    if (kind == "newer") {
        *notice = "<module curver=\"1010044\" minver=\"1000000\" src=\"http://127.0.0.1:12080/thebrelm/manual/\">"
                  "A newer Brelm is ready.\r\nDownload it now, or later.</module>";
        return true;
    }
    if (kind == "required") {
        *notice = "<module curver=\"1020000\" minver=\"1020000\" src=\"http://127.0.0.1:12080/thebrelm/manual/\">"
                  "This version of Brelm can no longer be used.\r\nPlease download the new one.</module>";
        return true;
    }
    // The caller's notice is left as it was, so the same string can be passed again with another
    // kind.
    return false;
}

void ServeCommunityPages(LocalHttp& web, std::string const& noticeKind, int64_t served, std::FILE* out)
{
    HttpReplyRec profile;
    profile.contentType = "text/html; charset=utf-8";
    profile.body = "<!DOCTYPE html><html><head><title>Brelm community</title></head><body>"
                   "<h1>Brelm community</h1><p>This demo keeps one account: <b>demo</b>, password <b>demo</b>. "
                   "A real community would mail a forgotten password here, or let you edit your profile.</p>"
                   "</body></html>\n";
    web.Serve(kWebProfilePath, profile);
    HttpReplyRec thanks;
    thanks.contentType = "text/plain; charset=utf-8";
    thanks.body = "Thank you: your friend will hear from us.\n";
    web.Serve(kWebTellFriendPath, thanks);
    std::string notice;
    // An unknown kind, say "old", falls back to the running version's notice instead of serving an
    // empty file.
    if (!UpdateNoticeFor(noticeKind, &notice))
        (void)UpdateNoticeFor("", &notice); // Ignored: the empty kind always has one.
    web.ServeFile(kWebNoticePath, notice, served);
    if (out) {
        // The hook keeps a copy of the stream pointer, so the stream must stay open for as long as
        // web can call the hook.
        web.SetRequestHook([out](HttpRequestRec const& request) {
            if (request.method == "POST" && request.target == kWebTellFriendPath) {
                std::fprintf(out, "tell a friend: %s\n", request.body.c_str());
                // The flush shows the post at once even when the stream is buffered.
                std::fflush(out);
            }
        });
    }
}

}
