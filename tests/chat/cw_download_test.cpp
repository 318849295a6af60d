// Download progress on the status line of the chat window a request names.

#include "chat/cw_download.h"
#include "chat/cw_status.h"
#include "cw_fixture.h"

#include <cstring>

namespace {

class CwDownloadTest : public CwFixture {};

TEST_F(CwDownloadTest, ProgressShowsOnTheRequestsWindowUnlogged)
{
    WindowRef first = Open();
    WindowRef second = Open();
    ASSERT_TRUE(first && second);
    CwDnldReqRec request {};
    request.window = reinterpret_cast<Handle>(chat::RecordOf(first));
    struct Case {
        uint32_t received, total;
        char const* text;
    };
    Case const cases[] = {
        { 0, 1023, "Downloading: 0 of 1023" },
        { 1536, 3000000000u, "Downloading: 1.5K of 2861.0M" },
        { 1048575, 1048576, "Downloading: 1023.9K of 1.0M" },
    };
    for (Case const& c : cases) {
        cwDnldStatus(reinterpret_cast<uintptr_t>(&request), c.received, c.total);
        EXPECT_EQ(chat::StatusLine3Text(&(*chat::RecordOf(first))->statusLine), c.text);
        EXPECT_FALSE(shell::LgAnyLogShows(c.text)) << "progress is not logged";
    }
    EXPECT_EQ(chat::StatusLine3Text(&(*chat::RecordOf(second))->statusLine), "") << "only the request's window";

    // The request outlives its window: nothing is shown, nothing is touched.
    (void)CwClose(first); // Ignored: no connection.
    cwDnldStatus(reinterpret_cast<uintptr_t>(&request), 10, 20);
    EXPECT_EQ(chat::StatusLine3Text(&(*chat::RecordOf(second))->statusLine), "");
    cwDnldStatus(0, 10, 20);
}

}
