// Feeds arbitrary bytes to the 3DS reader, whose chunk walk must end and stay within the file:
// the tree either holds together or the model is refused.

#include "model_check.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    room3d::ModelTreeRec tree;
    room3d::ModelErrorRec const e
        = room3d::Read3DS(std::string_view(reinterpret_cast<char const*>(data), size), 2.0f, &tree);
    CheckModelTree(e, tree);
    return 0;
}
