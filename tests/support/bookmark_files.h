#pragma once
// Bookmarks files as the tests expect them, written out by hand from the file's layout rather than
// by the code under test: a u32 count, then per bookmark its name and URL, each a u16 length
// (counting the zero byte), the text and a zero.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

inline std::vector<uint8_t> BookmarksFileOf(std::vector<std::pair<std::string, std::string>> const& marks)
{
    std::vector<uint8_t> out { 0, 0, 0, uint8_t(marks.size()) };
    auto put = [&out](std::string const& text) {
        size_t n = text.size() + 1;
        out.push_back(uint8_t(n >> 8));
        out.push_back(uint8_t(n));
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
    };
    for (auto const& [name, url] : marks) {
        put(name);
        put(url);
    }
    return out;
}

}
