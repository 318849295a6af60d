// Terrain and sky of 3-D rooms.

#include "room3d/cw_terrain.h"

#include "platform/gl/agl.h"
#include "platform/memory/memory.h"
#include "room3d/cw_gl.h"
#include "room3d/cw_obj.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <string_view>

namespace {

// Reads a height grid from text, answers how high the ground is at a point, and draws the ground
// and a coloured sky dome. GroundPlainArrived parses a new grid, lifts the objects and the camera
// onto it and only then replaces the old one. Drawing picks the cells near the camera with
// TerrainCells and takes its fog colour from the sky. The dome's geometry and colours are computed
// by build without GL, and its display list is compiled at the first draw. Both classes give back
// what they hold when deleted, which FreeTerrain does for a room.
constexpr float kDegToRad = 0.0174532925f;
constexpr float kZenith[4] = { 0, 0.75f, 1, 1 };
constexpr float kHorizon[4] = { 0.81f, 0.81f, 1, 1 };

// GL names are freed in whatever context is current, or the root: they belong to the root's
// share group either way.
bool cwGlForCleanup()
{
    if (!platform::GlStarted())
        return false;
    // This may leave the root context current when none was before.
    return aglGetCurrentContext() || platform::GlMakeRootCurrent();
}

void cwSkipBlanks(std::string_view& s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
}

// A number at the start of s, read the same in every locale (from_chars does not look at it);
// s moves past what was read. A leading '+' is taken as scanf would.
template <class T>
bool cwNumber(std::string_view& s, T* out)
{
    cwSkipBlanks(s);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    // from_chars takes neither leading blanks nor a plus sign, which is why both are removed
    // first. On failure *out keeps its value, though s may already have moved past them.
    T value {};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc())
        return false;
    s.remove_prefix(size_t(end - s.data()));
    *out = value;
    return true;
}

bool cwComma(std::string_view& s)
{
    cwSkipBlanks(s);
    if (s.empty() || s.front() != ',')
        return false;
    s.remove_prefix(1);
    return true;
}

// The interpolation divisor: one less than the spacing, as the format has always had it, but
// never 0 or below, which would give infinities or turn the slope over.
double cwDivisor(float spacing)
{
    // Offsets inside a cell are cut to whole units, so with a spacing of 10 they run from 0 to 9
    // and dividing by 9 lets the last one reach the neighbour's height. A spacing of 1 or less
    // gives 1.
    double const d = double(spacing) - 1;
    return d > 0 ? d : 1;
}

// A whole index from a float known to be finite and in range.
int32_t cwTrunc(float v)
{
    return int32_t(std::trunc(v));
}

}

CwGroundPlainCls::~CwGroundPlainCls()
{
    if (texture)
        CwObj_ReleaseTexture(texture);
}

OSErr CwGroundPlainCls::memparse(Handle text)
{
    if (!text || !*text)
        return memparse(nullptr, 0);
    return memparse(*text, size_t(GetHandleSize(text)));
}

OSErr CwGroundPlainCls::memparse(char const* text, size_t length)
{
    std::string_view rest(text ? text : "", text ? length : 0);
    int32_t column = 0;
    // Cleared until the normals are done, so a parse that fails leaves a terrain that draw and
    // TerrainCells pass over.
    built = 0;
    try {
        while (!rest.empty()) {
            // Either character ends a line, so a CR LF pair yields an empty line between them,
            // which is skipped.
            size_t const end = rest.find_first_of("\r\n");
            std::string_view line = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            if (line.empty())
                continue;
            size_t const space = line.find(' ');
            std::string_view const keyword = line.substr(0, space);
            std::string_view args = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
            if (keyword == "q") {
                // A header starts the grid anew, and the old one is dropped before the new numbers
                // are checked, so a bad header leaves no grid. The line reads rows, columns, x
                // spacing, z spacing.
                vertices.clear();
                normals.clear();
                rows = cols = 0;
                column = 0;
                int32_t r = 0, c = 0;
                float sx = 0, sz = 0;
                bool const read = cwNumber(args, &r) && cwComma(args) && cwNumber(args, &c) && cwComma(args)
                    && cwNumber(args, &sx) && cwComma(args) && cwNumber(args, &sz);
                // The product is taken in 64 bits because two sides could overflow 32 before the
                // comparison. The spacings must be above 0, as getElevation and TerrainCells
                // divide by them.
                if (!read || r < kCwGroundMinSide || r > kCwGroundMaxSide || c < kCwGroundMinSide
                    || c > kCwGroundMaxSide || int64_t(r) * c > kCwGroundMaxVertices || !std::isfinite(sx)
                    || !std::isfinite(sz) || !(sx > 0) || !(sz > 0)) {
                    dx = dz = halfWidth = halfDepth = 0;
                    return paramErr;
                }
                rows = r;
                cols = c;
                dx = sx;
                dz = sz;
                // The half sizes count whole spacings per column and row, not the gaps between
                // them: 4 columns 10 apart give 20, and their x runs from -20 to 10. getElevation
                // and TerrainCells undo the same offset.
                halfWidth = float(cols) * dx / 2;
                halfDepth = float(rows) * dz / 2;
                vertices.assign(size_t(rows) * size_t(cols) * 3, 0.0f);
                // Every vertex has its place before its height comes, so a missing column lies
                // flat at 0 where it belongs.
                for (int32_t rr = 0; rr < rows; ++rr) {
                    for (int32_t cc = 0; cc < cols; ++cc) {
                        float* v = &vertices[(size_t(rr) * cols + cc) * 3];
                        v[0] = (float(cc) - float(cols) / 2) * dx;
                        v[2] = (float(rr) - float(rows) / 2) * dz;
                    }
                }
            } else if (keyword == "c" && !vertices.empty() && column < cols) {
                // The line's own values only: a short line leaves the rest of its column at 0.
                for (int32_t r = 0; r < rows && !args.empty(); ++r) {
                    // Each line fills one column, one value per row, and an empty or unreadable
                    // value still uses up its row: "c 5,,7" gives rows 0 to 2 the heights 5, 0 and
                    // 7.
                    size_t const comma = args.find(',');
                    std::string_view token = args.substr(0, comma);
                    args.remove_prefix(comma == std::string_view::npos ? args.size() : comma + 1);
                    float h = 0;
                    // from_chars also reads "inf" and "nan", which would spread into the normals
                    // and elevations.
                    if (!cwNumber(token, &h) || !std::isfinite(h))
                        h = 0;
                    vertices[(size_t(r) * cols + column) * 3 + 1] = h;
                }
                ++column;
            }
        }
        // Text without a header is no error: it gives a terrain with no grid, whose elevation is 0
        // everywhere.
        if (vertices.empty())
            return noErr;
        normals.assign(vertices.size(), 0.0f);
    } catch (std::bad_alloc const&) {
        vertices.clear();
        normals.clear();
        rows = cols = 0;
        return memFullErr;
    }
    // Height-field normals from the neighbours on the +x and +z sides, or on the -x and -z sides
    // at the last column and row, so the far edges are lit like the rest.
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            float const h = height(r, c);
            // The last column and row look back by one, so the smallest allowed side must stay at
            // 2 or more.
            float const slopeX = c + 1 < cols ? height(r, c + 1) - h : h - height(r, c - 1);
            float const slopeZ = r + 1 < rows ? height(r + 1, c) - h : h - height(r - 1, c);
            // This is the upward product of the cell's two edges, (dx, slopeX, 0) and (0, slopeZ,
            // dz). With both spacings 10, a rise of 10 along x and none along z it is (-100, 100,
            // 0), which leans away from the rise at 45 degrees.
            CwGl_Vector n(-dz * slopeX, dx * dz, -dx * slopeZ);
            n.normalize();
            float* out = &normals[(size_t(r) * cols + c) * 3];
            out[0] = n.x;
            out[1] = n.y;
            out[2] = n.z;
        }
    }
    // Set last, when vertices and normals have the same length and the drawing code may index
    // both.
    built = 1;
    return noErr;
}

void CwGroundPlainCls::groundTexture(WindowRef window, char const* name)
{
    if (texture)
        CwObj_ReleaseTexture(texture);
    // Cleared before the load, so a failed or skipped one cannot leave a pointer whose hold is
    // gone. The hold taken below is dropped by the destructor or by the next call.
    texture = nullptr;
    if (name && *name)
        (void)CwObj_LoadWinTexture(window, name, &texture); // Failures are logged there.
}

float CwGroundPlainCls::getElevation(float x, float z) const
{
    if (vertices.empty() || !std::isfinite(x) || !std::isfinite(z))
        return 0;
    // Range checks in floats before any conversion, so far or huge points never wrap.
    float const rowF = (z + halfDepth) / dz + 1;
    float const colF = (x + halfWidth) / dx;
    // The limits keep row - 1 and col + 1 inside the grid for the reads below.
    if (!(rowF >= 1 && rowF < float(rows)) || !(colF > -1 && colF < float(cols - 1)))
        return 0;
    int32_t const row = cwTrunc(rowF);
    // Truncation toward zero: a point within a spacing left of the grid still takes column 0,
    // with its offset mirrored. Kept: rooms were laid out on it.
    int32_t const col = cwTrunc(colF);
    // Whole units from the cell's left column and from its far row.
    double const fx = std::fabs(std::trunc(x - (float(col) * dx - halfWidth)));
    // For z = -13 and row 1 at -10 this is 3. If row 1 has height 30 there and row 0 has 3, the
    // result is 30 + (3 - 30) / 9 * 3 = 21.
    double const fz = std::fabs(std::trunc(z - (float(row) * dz - halfDepth)));
    double const divX = cwDivisor(dx), divZ = cwDivisor(dz);
    auto alongX = [&](int32_t r) {
        double const h0 = height(r, col), h1 = height(r, col + 1);
        return h0 + (h1 - h0) / divX * fx;
    };
    double const hRow = alongX(row), hPrev = alongX(row - 1);
    double const h = hRow + (hPrev - hRow) / divZ * fz;
    // With a spacing of 1.5 the divisor is 0.5, and an offset of 1 would count as 2 and run past
    // the other row. The clamp keeps the result between the heights found on the two rows.
    return float(std::clamp(h, std::min(hRow, hPrev), std::max(hRow, hPrev)));
}

// The colour reaches the lit surface only because draw has turned on GL_COLOR_MATERIAL for the
// untextured case.
void CwGroundPlainCls::altitudeMat(float h)
{
    if (h <= 40)
        glColor4f(0, 0, 0.7f, 1);
    else if (h < 2000)
        glColor4f(0, 0.7f, 0, 1);
    else
        glColor4f(0.9f, 0.9f, 0.9f, 1);
}

std::vector<room3d::TerrainCellRec> room3d::TerrainCells(CwGroundPlainCls const& plain, float cx, float cz,
    float nearDistance, float farDistance)
{
    std::vector<TerrainCellRec> cells;
    if (!plain.built || !std::isfinite(cx) || !std::isfinite(cz) || !std::isfinite(farDistance))
        return cells;
    auto range = [&](float camera, float half, float spacing, int32_t count, int32_t* start, int32_t* end) {
        // The start is the camera's index less the reach, the end the start plus twice the reach.
        // For 100 rows 10 apart, a camera at 0 and a far distance of 200 it is 50 - 20 = 30 and 30
        // + 40 = 70, so rows 30 to 69 are tried.
        double const s = std::max(0.0, std::trunc((double(camera) + half) / spacing - farDistance / spacing));
        // The end is exclusive and at most count - 1, because draw also reads the row and column
        // after each cell. Clamping happens in double, before the conversion, so a distant camera
        // cannot overflow an index.
        double const e = std::min(double(count - 1), std::trunc(2.0 * farDistance / spacing + s));
        *start = int32_t(std::min(s, double(count)));
        *end = int32_t(std::max(e, 0.0));
    };
    int32_t r0, r1, c0, c1;
    range(cz, plain.halfDepth, plain.dz, plain.rows, &r0, &r1);
    range(cx, plain.halfWidth, plain.dx, plain.cols, &c0, &c1);
    for (int32_t r = r0; r < r1; ++r) {
        for (int32_t c = c0; c < c1; ++c) {
            float const* v = &plain.vertices[(size_t(r) * plain.cols + c) * 3];
            // Only the cell's first corner is measured. The slack of 90 at both limits keeps cells
            // whose corner falls a little outside while part of them may be within reach; ranges
            // that adjoin therefore share some cells.
            float const d = std::hypot(v[0] - cx, v[2] - cz);
            if (d >= nearDistance - 90 && d <= farDistance + 90)
                cells.push_back({ r, c });
        }
    }
    return cells;
}

void CwGroundPlainCls::draw(float cx, float cz, float nearDistance, float farDistance, CwSkyDomeCls* sky) const
{
    if (!built)
        return;
    float const white[4] = { 1, 1, 1, 1 };
    // The picture, once it has arrived; till then the height colours, not a blank texture.
    bool const textured = texture && texture->glName && texture->colourLoaded;
    if (textured) {
        // White material leaves the picture's own colours untinted by whatever was drawn before.
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, white);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture->glName);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    } else {
        float const black[4] = { 0, 0, 0, 1 };
        glDisable(GL_TEXTURE_2D);
        // The tracked material is chosen before tracking is enabled; otherwise the current colour
        // could briefly be written into the material selected earlier.
        glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
        glEnable(GL_COLOR_MATERIAL);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, white);
    }
    if (sky) {
        // Filled beforehand because getColorForElev leaves the array as it is when no ring band
        // covers the height.
        float fog[4] = { 0, 0, 0, 1 };
        glFogfv(GL_FOG_COLOR, sky->getColorForElev(100, fog));
    }
    std::vector<room3d::TerrainCellRec> const cells = room3d::TerrainCells(*this, cx, cz, nearDistance, farDistance);
    auto vertex = [&](int32_t r, int32_t c, float s, float t) {
        size_t const i = (size_t(r) * cols + c) * 3;
        float const* v = &vertices[i];
        float const* n = &normals[i];
        if (!textured)
            altitudeMat(v[1]);
        glNormal3f(n[0], n[1], n[2]);
        glTexCoord2f(s, t);
        // x and z come out relative to the camera while y stays absolute, so the view set by the
        // caller must not shift by cx and cz again.
        glVertex3f(v[0] - cx, v[1], v[2] - cz);
    };
    glBegin(GL_QUADS);
    for (room3d::TerrainCellRec const& cell : cells) {
        // The corners run counter-clockwise seen from above, matching the upward normals. Texture
        // coordinates from 0 to 100 repeat the picture 100 times across each cell.
        vertex(cell.row, cell.col, 0, 100);
        vertex(cell.row + 1, cell.col, 0, 0);
        vertex(cell.row + 1, cell.col + 1, 100, 0);
        vertex(cell.row, cell.col + 1, 100, 100);
    }
    glEnd();
    // Colour tracking is turned off again so that later glColor calls do not alter materials.
    glDisable(GL_COLOR_MATERIAL);
    if (textured)
        glDisable(GL_TEXTURE_2D);
}

CwSkyDomeCls::~CwSkyDomeCls()
{
    if (displayList && cwGlForCleanup())
        glDeleteLists(displayList, 1);
}

void CwSkyDomeCls::build(int step, float radius)
{
    // A step of 0 would divide by zero, and one above 90 would leave a single ring, making half 0
    // and the colour increments a division by zero.
    if (step <= 0 || step > 90)
        step = 5;
    rings = uint16_t(90 / step + 1);
    segments = uint16_t(360 / step + 1);
    // Each vertex takes nine floats: position, normal and three left at 0. Entry 0 is the top, and
    // segment s of ring i is entry 1 + i * segments + s. A step of 5 gives 19 rings of 73
    // segments, 1388 entries in all.
    vertices.assign((1 + size_t(rings) * segments) * 9, 0.0f);
    ringColours.assign(size_t(rings) * 4, 0.0f);
    bandUpper.assign(size_t(rings) * 4, 0.0f);
    vertices[1] = radius;
    for (int i = 0; i < rings; ++i) {
        // With a step of 5 the rings go from 85 degrees down to -5, so the last lies below the
        // horizon. Segment 72 at 360 degrees repeats segment 0 and closes each strip.
        float const a = float(90 - step * (i + 1)) * kDegToRad;
        int s = 0;
        for (int t = 0; t < 361 && s < segments; t += step, ++s) {
            float const tr = float(t) * kDegToRad;
            float* v = &vertices[(1 + size_t(i) * segments + s) * 9];
            v[0] = std::cos(tr) * radius * std::cos(a);
            v[1] = radius * std::sin(a);
            v[2] = std::sin(tr) * radius * std::cos(a);
            v[3] = std::cos(tr) * std::cos(a);
            v[4] = -std::sin(a);
            v[5] = std::sin(tr) * std::cos(a);
        }
    }
    int const half = rings / 2;
    float upper[4], current[4], inc[4];
    for (int k = 0; k < 4; ++k) {
        upper[k] = current[k] = kZenith[k];
        inc[k] = (kHorizon[k] - kZenith[k]) / float(half);
    }
    for (int i = 0; i + 1 < rings; ++i) {
        for (int k = 0; k < 4; ++k) {
            ringColours[size_t(i) * 4 + k] = k == 3 ? 1 : current[k];
            bandUpper[size_t(i) * 4 + k] = upper[k];
        }
        // The colour starts to move only in the lower half. With 19 rings half is 9 and red grows
        // by 0.81 / 9 = 0.09: ring 10 still stores 0, ring 11 stores 0.09 and ring 17 stores 0.63.
        if (rings - i <= half) {
            for (int k = 0; k < 4; ++k) {
                // Keeping the previous colour as the next band's upper one makes neighbouring
                // bands agree on the ring they share.
                upper[k] = current[k];
                current[k] += inc[k];
            }
        }
    }
    if (displayList && cwGlForCleanup())
        glDeleteLists(displayList, 1);
    // Zero makes draw compile the new geometry at its next call.
    displayList = 0;
}

void CwSkyDomeCls::draw()
{
    if (vertices.empty())
        return;
    if (!displayList) {
        // Compiled here because a context is needed; if no name is free, the next draw tries
        // again.
        displayList = glGenLists(1);
        if (!displayList)
            return;
        auto entry = [&](size_t e) { return &vertices[e * 9]; };
        glNewList(displayList, GL_COMPILE);
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, kZenith);
        glBegin(GL_TRIANGLE_FAN);
        glColor4fv(kZenith);
        glNormal3f(0, -1, 0);
        glVertex3fv(entry(0));
        // Entries 1 to segments - 1 are the first ring without its repeated last point; the fan is
        // then closed by going back to entry 1.
        for (size_t s = 1; s < segments; ++s)
            glVertex3fv(entry(s));
        glVertex3fv(entry(1));
        glEnd();
        for (int i = 0; i + 1 < rings; ++i) {
            glBegin(GL_TRIANGLE_STRIP);
            for (size_t s = 0; s < segments; ++s) {
                float const* upperVertex = entry(1 + size_t(i) * segments + s);
                glColor4fv(&bandUpper[size_t(i) * 4]);
                // The normal stays current for both vertices of the pair, so the lower one is lit
                // with the upper one's.
                glNormal3fv(upperVertex + 3);
                glVertex3fv(upperVertex);
                glColor4fv(&ringColours[size_t(i) * 4]);
                glVertex3fv(entry(1 + size_t(i + 1) * segments + s));
            }
            glEnd();
        }
        glEndList();
    }
    glCallList(displayList);
}

float* CwSkyDomeCls::getColorForElev(float e, float colour[4]) const
{
    for (int i = 0; i + 1 < rings; ++i) {
        float const hi = ringHeight(i), lo = ringHeight(i + 1);
        if (!(hi >= e && e >= lo))
            continue;
        float const* ci = &ringColours[size_t(i) * 4];
        float const* cn = &ringColours[size_t(i + 1) * 4];
        for (int k = 0; k < 3; ++k) {
            // The exact matches come first, so a band of no height never reaches the division.
            // Between them the colour is linear: from 0.2 at 300 to 0.6 at 100, height 150 gives
            // 0.2 + 0.4 / 200 * 150 = 0.5.
            if (e == hi)
                colour[k] = ci[k];
            else if (e == lo)
                colour[k] = cn[k];
            else
                colour[k] = ci[k] + (cn[k] - ci[k]) / (hi - lo) * (hi - e);
        }
        colour[3] = 1;
        break;
    }
    return colour;
}

OSErr room3d::MakeSky(CwRoomRec** room)
{
    CwSkyDomeCls* sky = new (std::nothrow) CwSkyDomeCls;
    if (!sky)
        return memFullErr;
    try {
        sky->build(5, 4000);
    } catch (std::bad_alloc const&) {
        delete sky;
        return memFullErr;
    }
    // The old sky goes only after the new one is complete, so running out of memory leaves the
    // room as it was.
    delete (*room)->skyDome;
    (*room)->skyDome = sky;
    return noErr;
}

OSErr room3d::GroundPlainArrived(CwInfoHdl record, Handle text)
{
    CwRoomRec** room = (*record)->room;
    if (!room)
        return noErr;
    auto* plain = new (std::nothrow) CwGroundPlainCls;
    if (!plain)
        return memFullErr;
    // A file that does not read leaves the terrain the room has.
    if (OSErr err = plain->memparse(text); err != noErr) {
        delete plain;
        return err;
    }
    // The new terrain takes its texture hold while the old one still has its own, so a texture
    // shared by both is not freed in between.
    plain->groundTexture((*record)->window, (*room)->groundTexture);
    // Everything stands on the new ground: lifted by its height less the old ground's, so a
    // file delivered again does not lift them twice.
    CwGroundPlainCls* old = (*room)->groundPlain;
    // With the old ground at 30 and the new at 50 a point rises by 20; with the same heights again
    // it moves by 0. Without an old terrain the full new height is added.
    auto lift = [&](float x, float z) { return plain->getElevation(x, z) - (old ? old->getElevation(x, z) : 0.0f); };
    for (CwObjRec* o = (*room)->objects; o; o = o->next)
        o->position.y += lift(o->position.x, o->position.z);
    float* camera = (*record)->cameraPos;
    camera[1] += lift(camera[0], camera[2]);
    // Must follow both lifts, which still read the old heights.
    delete old;
    (*room)->groundPlain = plain;
    return noErr;
}

void room3d::FreeTerrain(CwRoomRec** room)
{
    // Deleting null does nothing and the pointers are cleared, so a room without terrain, or one
    // already freed, can be passed.
    delete (*room)->skyDome;
    (*room)->skyDome = nullptr;
    delete (*room)->groundPlain;
    (*room)->groundPlain = nullptr;
}
