// Feeds arbitrary text to the MTL reader: every material it keeps has its names ended within
// their fields and a shininess GL takes.

#include "model_check.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    room3d::ModelTreeRec tree;
    (void)room3d::ReadOBJ("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", 1, &tree); // A model to hold them.
    room3d::ModelErrorRec const e = room3d::ReadMTL(text, &tree);
    if (e.code != noErr && !tree.materials.empty())
        std::abort();
    CheckModelTree({}, tree);
    return 0;
}
