#pragma once
// The test web server: HTTP/1.1 on 127.0.0.1 (an ephemeral port), in-process, on threads of its
// own (one per connection), since the client's downloads run on threads that wait for it. It
// serves the files a test gives it with their Last-Modified time, answers If-Modified-Since with
// 304, and has switches for the answers a real server or network may give: slow bodies, stalls
// (before the headers or after some body bytes, until released or stopped), failing statuses,
// redirects and connections dropped mid-body. Every request is logged.
//
// Every answer closes its connection ("Connection: close"). Free of GoogleTest: the demo's tools
// use it too.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// What the server answers for one path.
struct HttpReplyRec {
    int status = 200;                // 200 with the body; anything else sends its status and body.
    std::string reason;              // Empty: the usual phrase for the status.
    std::string body;
    int64_t lastModified = -1;       // Seconds since 1970 (UTC); -1: no Last-Modified, no 304.
    bool bareNotModified = false;    // A 304 without Last-Modified (servers may leave it out).
    std::string contentType;         // Empty: no Content-Type.
    std::string location;            // Sent as Location (with a 3xx status).
    bool stallBeforeHeaders = false; // Accepts and reads the request, then sends nothing.
    int64_t stallAfterBytes = -1;    // Sends the headers and this many body bytes, then nothing.
    int64_t dropAfterBytes = -1;     // Sends the headers and this many body bytes, then closes.
    size_t chunkBytes = 0;           // With delayMs: the body in chunks of this size...
    int delayMs = 0;                 // ...with this pause before each.
    bool noLength = false;           // No Content-Length: the body ends when the connection does.
    bool endless = false;            // The body sent again and again until the client hangs up.
};

// One request as the server read it.
struct HttpRequestRec {
    std::string method;
    std::string target;              // As sent, query included.
    std::vector<std::pair<std::string, std::string>> headers; // Names as sent, values trimmed.
    std::string body;                // As many bytes as Content-Length says (at most 1 MB).
    std::string raw;                 // Every byte read: the head and the body.
    // The value of a header (names compared without case), or empty.
    std::string Header(std::string const& name) const;
    bool HasHeader(std::string const& name) const;
};

// "Sun, 06 Nov 1994 08:49:37 GMT" for 784111777: English names, UTC, whatever the locale.
std::string HttpDate(int64_t unixSeconds);

class LocalHttp {
public:
    // Listens at once on 127.0.0.1:port (0: a free port); Ok() tells whether it does.
    explicit LocalHttp(uint16_t port = 0);
    // Stops: every stalled or slow answer ends, every connection closes, every thread is joined.
    ~LocalHttp();
    LocalHttp(LocalHttp const&) = delete;
    LocalHttp& operator=(LocalHttp const&) = delete;

    bool Ok() const;
    uint16_t Port() const;
    // "http://127.0.0.1:PORT" followed by path (which starts with "/").
    std::string Url(std::string const& path) const;

    // What path (without its query) answers from now on. A path without a reply answers 404.
    void Serve(std::string const& path, HttpReplyRec reply);
    // A plain file with a Last-Modified time (-1: none).
    void ServeFile(std::string const& path, std::string body, int64_t lastModified = -1);
    void Remove(std::string const& path);

    // Lets every answer that stalls now, or will, go on (stalls are off until set again).
    void ReleaseStalls();

    // Called (on the server's thread) with every request read, before it is answered.
    void SetRequestHook(std::function<void(HttpRequestRec const&)> hook);

    std::vector<HttpRequestRec> Requests() const;
    // Requests whose target (without its query) is path.
    size_t RequestCount(std::string const& path) const;
    void ClearLog();
    // Waits (at most timeoutMs) until at least n requests have been read.
    bool WaitForRequests(size_t n, int timeoutMs) const;
    // Answers being sent now, and the most that ran at once since the start (or ResetPeak).
    int Active() const;
    int PeakActive() const;
    void ResetPeak();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}
