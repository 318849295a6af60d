// The cookie databases' row callback: any number of columns with any names and texts, nulls among
// them. The input is split at zero bytes into name, value, name, value...; a value of "\x01" alone
// stands for a null column.

#include "cookie_prefs.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    PrefsCls& prefs = FuzzCookiePrefs();
    std::vector<std::string> parts;
    std::string cur;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(char(data[i]));
        }
    }
    parts.push_back(cur);
    std::vector<char*> names, values;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        names.push_back(parts[i].data());
        values.push_back(parts[i + 1] == "\x01" ? nullptr : parts[i + 1].data());
    }
    FuzzCheckTaken(prefs, [&] {
        if (pfMozSqlCbk(&prefs, int(names.size()), values.data(), names.data()) != 0)
            abort();
    });
    return 0;
}
