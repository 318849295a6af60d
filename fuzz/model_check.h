/*
 * Aborts the process at the first broken rule, so that a fuzzer keeps the input behind it. The
 * check runs from the tree to each part, through the part's table index to its faces, then over
 * the materials.
 */
#pragma once
// What every tree a model reader hands on must hold, whatever the bytes were: face indices
// within their tables, parts linked both ways, finite boxes, names ended within their fields.
// A refused model leaves an empty tree.

#include "room3d/cw_models.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

inline void CheckModelTree(room3d::ModelErrorRec const& e, room3d::ModelTreeRec const& tree)
{
    using namespace room3d;
    // A refusal must also carry a text; nothing past the parts is looked at then.
    if (e.code != noErr) {
        if (!tree.parts.empty() || !e.text)
            std::abort();
        return;
    }
    if (tree.parts.empty() || tree.parts.size() > kModelMaxParts || tree.parts[0].parent != -1)
        std::abort();
    for (size_t i = 0; i < tree.parts.size(); ++i) {
        ModelPartRec const& p = tree.parts[i];
        if (std::memchr(p.name, 0, sizeof p.name) == nullptr || p.tables >= tree.tables.size())
            std::abort();
        if (i > 0) {
            // A parent comes before its child (part 3 may hang from 0, 1 or 2), so parent links
            // cannot loop and end at part 0.
            if (p.parent < 0 || size_t(p.parent) >= i)
                std::abort();
            auto const& siblings = tree.parts[size_t(p.parent)].children;
            if (std::count(siblings.begin(), siblings.end(), int32_t(i)) != 1)
                std::abort();
        }
        ModelTablesRec const& t = tree.tables[p.tables];
        int const corners = p.primitive == kModelQuads ? 4 : 3;
        for (ModelFaceRec const& f : p.faces) {
            for (int k = 0; k < corners; ++k) {
                // Three numbers make a vertex: 12 of them allow indices 0 to 3. Unlike the other
                // two indices, this one may not be kModelNone.
                if (f.v[k] >= t.vertices.size() / 3)
                    std::abort();
                if (f.t[k] != kModelNone && f.t[k] >= t.texCoords.size() / 2)
                    std::abort();
                if (f.n[k] != kModelNone && f.n[k] >= t.normals.size() / 3)
                    std::abort();
            }
            if (f.material >= tree.materialNames.size() || tree.materialNames[f.material].size() > 31)
                std::abort();
        }
        ModelBoxRec box;
        if (PartBox(tree, p, &box)) {
            // NaN compares false with everything, so the order test alone would let it through.
            for (int a = 0; a < 3; ++a)
                if (!std::isfinite(box.min[a]) || !std::isfinite(box.max[a]) || box.min[a] > box.max[a])
                    std::abort();
        }
    }
    for (ModelMaterialRec const& m : tree.materials) {
        if (std::memchr(m.name, 0, sizeof m.name) == nullptr || std::memchr(m.textureMap, 0, sizeof m.textureMap) == nullptr
            || std::memchr(m.alphaMap, 0, sizeof m.alphaMap) == nullptr || m.shininess < 0 || m.shininess > 128)
            std::abort();
    }
}
