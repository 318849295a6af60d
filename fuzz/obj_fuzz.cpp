// Feeds arbitrary text to the OBJ reader, then reads the same text as its material library: the
// tree either holds together or the model is refused.

#include "model_check.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    room3d::ModelTreeRec tree;
    room3d::ModelErrorRec const e = room3d::ReadOBJ(text, 1.5f, &tree);
    CheckModelTree(e, tree);
    if (e.code == noErr) {
        (void)room3d::ReadMTL(text, &tree); // Any answer will do; the tree must still hold.
        CheckModelTree(e, tree);
    }
    return 0;
}
