#pragma once
// The ground of a 3-D room, a height field read from a small text file (the ground plain), and
// its sky, a shaded hemisphere around the camera.
//
// The ground-plain file is text: lines end at CR or LF, empty lines are skipped, and a line is a
// keyword, a space and its arguments. "q ROWS,COLS,DX,DZ" starts a grid (any earlier one is
// dropped); each following "c H0,H1,..." gives the ROWS heights of the next of the COLS columns.
// Other keywords are ignored, as are "c" lines beyond the last column. Vertex (r, c) lies at
// ((c - COLS/2) * DX, height, (r - ROWS/2) * DZ).

#include "chat/cw_window.h"
#include "platform/mac_types.h"

#include <cstdint>
#include <vector>

struct CwTextureRec;
class CwSkyDomeCls;

// Limits of a grid, so a file cannot ask for more than a room needs.
constexpr int32_t kCwGroundMinSide = 2;
constexpr int32_t kCwGroundMaxSide = 2048;
constexpr int64_t kCwGroundMaxVertices = 1 << 20;

class CwGroundPlainCls {
public:
    CwGroundPlainCls() = default;
    ~CwGroundPlainCls();
    CwGroundPlainCls(CwGroundPlainCls const&) = delete;
    CwGroundPlainCls& operator=(CwGroundPlainCls const&) = delete;

    // Parses a whole file (the handle's size is the text's length). noErr; paramErr for a "q"
    // line that is not four numbers within the limits (the grid read so far is dropped and the
    // terrain stays empty); memFullErr. A file without "q" gives an empty terrain.
    OSErr memparse(Handle text);
    OSErr memparse(char const* text, size_t length);
    // Holds the texture of that name for the window (fetching it when it is new); the terrain
    // shows it once its picture has arrived.
    void groundTexture(WindowRef window, char const* name);
    // The height under a point: 0 off the grid, for a point not finite and for an empty terrain.
    float getElevation(float x, float z) const;
    // Draws the cells around the camera within far (GL context current).
    void draw(float cx, float cz, float nearDistance, float farDistance, CwSkyDomeCls* sky) const;
    // The vertex colour for a height (seen on an untextured terrain).
    static void altitudeMat(float height);

    float dx = 0;
    float dz = 0;
    float halfWidth = 0;
    float halfDepth = 0;
    int32_t rows = 0;
    int32_t cols = 0;
    std::vector<float> vertices; // rows * cols (x, y, z), row-major.
    std::vector<float> normals;  // Likewise.
    CwTextureRec* texture = nullptr; // One hold while set.
    uint8_t built = 0;

    float height(int32_t r, int32_t c) const { return vertices[(size_t(r) * cols + c) * 3 + 1]; }
};

class CwSkyDomeCls {
public:
    CwSkyDomeCls() = default;
    ~CwSkyDomeCls();
    CwSkyDomeCls(CwSkyDomeCls const&) = delete;
    CwSkyDomeCls& operator=(CwSkyDomeCls const&) = delete;

    // Rings every step degrees from the zenith to step below the horizon, radius away. The
    // display list is compiled at the first draw, when a context is current.
    void build(int step, float radius);
    void draw();
    // The sky's colour at that height on the dome into colour (red, green, blue, alpha), which is
    // left as it is when the height is above the first ring or below the last.
    float* getColorForElev(float elevation, float colour[4]) const;

    uint16_t rings = 0;
    uint16_t segments = 0;
    uint32_t displayList = 0;
    std::vector<float> vertices;    // 1 + rings * segments entries of 9 floats (position, normal, 0, 0, 0).
    std::vector<float> ringColours; // rings entries of 4 floats; the last stays zero.
    std::vector<float> bandUpper;   // Each band's upper colour, 4 floats a band.

    float ringHeight(int i) const { return vertices[(1 + size_t(i) * segments) * 9 + 1]; }
};

namespace room3d {

// The cells of a terrain its draw emits for a camera: (row, col) of each cell's first vertex.
struct TerrainCellRec {
    int32_t row;
    int32_t col;
};
std::vector<TerrainCellRec> TerrainCells(CwGroundPlainCls const& plain, float cx, float cz, float nearDistance,
    float farDistance);


// The 3-D table's calls for the room's sky and terrain (cw_room3d.h).
OSErr MakeSky(CwRoomRec** room);
OSErr GroundPlainArrived(CwInfoHdl record, Handle text);
void FreeTerrain(CwRoomRec** room);

}
