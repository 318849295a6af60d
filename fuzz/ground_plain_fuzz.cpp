// Feeds arbitrary bytes to the ground-plain reader, then asks the height at points taken from the
// input's tail (not finite, huge and ordinary alike): a height under a finite point is finite,
// and every point answers without touching memory outside the grid.

#include "room3d/cw_terrain.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    CwGroundPlainCls plain;
    (void)plain.memparse(reinterpret_cast<char const*>(data), size); // Any answer will do.
    float const fixed[] = { 0, -1, 1, 0.5f, -99.5f, 1e30f, -1e30f, NAN, INFINITY, -INFINITY, 3e38f };
    for (float x : fixed)
        for (float z : fixed)
            if (float const h = plain.getElevation(x, z); std::isfinite(x) && std::isfinite(z) && !std::isfinite(h))
                std::abort();
    // Points from the input's last bytes, so the fuzzer steers them into the grid.
    for (size_t at = size >= 64 ? size - 64 : 0; at + 8 <= size; at += 8) {
        float x, z;
        std::memcpy(&x, data + at, 4);
        std::memcpy(&z, data + at + 4, 4);
        float const h = plain.getElevation(x, z);
        if (std::isfinite(x) && std::isfinite(z) && !std::isfinite(h))
            std::abort();
    }
    (void)room3d::TerrainCells(plain, 0, 0, 0.1f, 4300);
    return 0;
}
