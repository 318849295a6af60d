// 3-D objects: boxes, the render walk, normals, clearing a room, and the chat window's table.

#include "room3d/cw_obj.h"

#include "chat/cw_room3d.h"
#include "room3d/cw_gl.h"
#include "room3d/cw_models_load.h"
#include "room3d/cw_terrain.h"
#include "room3d/cw_view.h"

#include <cmath>

// Draws trees of room objects, compiles boxes into display lists and releases what an object
// holds. CwObj_Install hands kTable to the chat window, and the window's calls reach the functions
// here and in the neighbouring units through it. A frame is meant to walk the trees with
// CwObj_Render twice: the first walk draws opaque objects and chains transparent ones far to near
// by their distance from gRenderCamera, the second draws that chain. The camera must therefore be
// set before the first walk.
CwVectorRec room3d::gRenderCamera {};
void (*room3d::gCallList)(GLuint list) = nullptr;

namespace {

void cwCallList(GLuint list)
{
    if (room3d::gCallList)
        room3d::gCallList(list);
    else
        glCallList(list);
}

// A tile of 0, negative zero or not finite would divide into infinities or NaNs.
float cwTile(float tile)
{
    return std::isfinite(tile) && tile != 0 ? tile : 1.0f;
}

// Distance from the camera to the nearest point of the object's box moved by its position.
double cwNearestDistance(CwObjRec const* o)
{
    CwGl_Cube const box = CwGl_Cube(o->box) + o->position;
    // On each axis the camera's own coordinate is taken when it lies inside the box, else the
    // nearer side: for a camera at 5 and a box from 0 to 2 that is 2. A camera inside on all three
    // axes gets distance 0.
    auto nearest = [](float camera, float lo, float hi) {
        if (camera > lo && camera < hi)
            return camera;
        return std::fabs(camera - lo) <= std::fabs(camera - hi) ? lo : hi;
    };
    CwVectorRec const& c = room3d::gRenderCamera;
    CwGl_Vector const p(nearest(c.x, box.min.x, box.max.x), nearest(c.y, box.min.y, box.max.y),
        nearest(c.z, box.min.z, box.max.z));
    return (p - CwGl_Vector(c)).length();
}

// Into the far-to-near list: before the first entry not farther, so a new one goes before an
// equal one.
void cwDefer(CwObjRec* o, CwObjRec** out)
{
    // The chain runs through the objects' own nextTransparent, so nothing is allocated and an
    // object can be in one chain only.
    CwObjRec** at = out;
    while (*at && (*at)->distance > o->distance)
        at = &(*at)->nextTransparent;
    o->nextTransparent = *at;
    *at = o;
}

void cwBuildCubeHook(CwInfoHdl record, CwObjRec* object, CwVectorRec size, float thsize, float tvsize)
{
    // Work outside a frame: the window's context, else the root.
    AGLContext const previous = aglGetCurrentContext();
    auto context = static_cast<AGLContext>((*record)->glContext);
    if (context ? !aglSetCurrentContext(context) : !platform::GlMakeRootCurrent())
        return;
    GLuint list = 0;
    CwObj_BuildCube(&list, object->position, size, thsize, tvsize);
    // The name is 0 when GL had no list to give; CwObj_Render then skips the object.
    object->displayList = list;
    (void)aglSetCurrentContext(previous); // Ignored: it was current before.
}

void cwReleaseObject(CwObjRec* object)
{
    // Deleting a list needs a current context, and without GL started there is no list to delete.
    // The field is cleared afterwards, so a second release does not delete a name that GL may have
    // given out again.
    if (object->displayList && platform::GlStarted()) {
        if (!aglGetCurrentContext())
            (void)platform::GlMakeRootCurrent(); // Ignored: GL started, the root is there.
        glDeleteLists(object->displayList, 1);
    }
    object->displayList = 0;
    room3d::ReleaseModelHolds(object);
    if (object->texture)
        CwObj_ReleaseTexture(object->texture);
    object->texture = nullptr;
}

// A model waiting for its library is built once it has waited long enough, as the view walks on.
bool cwNavigateAndExpire(CwInfoHdl record, uint32_t now)
{
    room3d::ExpireParkedModels(record, now);
    return cwNavigate3D(record, now);
}

// The entries are matched by position to the members of Cw3DTableRec, so their order must follow
// that declaration. The table is static, and its address stays good for the whole run.
Cw3DTableRec const kTable {
    cwBuildCubeHook,
    CwObj_LoadTexture,
    cwReleaseObject,
    room3d::MakeSky,
    room3d::GroundPlainArrived,
    room3d::FreeTerrain,
    cwSetUp3DView,
    cwTearDown3DView,
    cwDrawGL,
    room3d::UploadAvatarTexture,
    room3d::FreeAvatarTexture,
    cwNavigateAndExpire,
    room3d::DrawStatusGL,
    room3d::EntryKey,
    room3d::EntryText,
    room3d::EntryClear,
    CwObj_ImportObject,
};

}

void CwObj_Install()
{
    CwSet3DTable(&kTable);
}

void CwObj_ClearAll(CwRoomRec** room)
{
    chat::FreeRoomObjects(room);
}

std::vector<room3d::CubeFaceRec> room3d::CubeFaces(CwVectorRec size, float thsize, float tvsize)
{
    // A tile is the length one texture repeat covers: a side of 4 with a tile of 2 gets
    // coordinates from 0 to 2. A negative tile passes and runs the coordinates backwards.
    float const th = cwTile(thsize), tv = cwTile(tvsize);
    float const sx = size.x, sy = size.y, sz = size.z;
    float const cx = -sx / 2, cy = -sy / 2, cz = -sz / 2;
    auto at = [&](float s, float t, float dx, float dy, float dz) {
        return CubeVertexRec { s, t, cx + dx, cy + dy, cz + dz };
    };
    // For positive sizes the corners of each face run counter-clockwise seen from outside, in
    // agreement with its normal. Reordering them would turn the face over for culling.
    return {
        { { 0, 0, -1 }, { at(0, 0, 0, 0, 0), at(0, sy / tv, 0, sy, 0), at(sx / th, sy / tv, sx, sy, 0),
            at(sx / th, 0, sx, 0, 0) } },
        { { -1, 0, 0 }, { at(0, 0, 0, 0, 0), at(sz / th, 0, 0, 0, sz), at(sz / th, sy / tv, 0, sy, sz),
            at(0, sy / tv, 0, sy, 0) } },
        { { 0, 0, 1 }, { at(0, 0, 0, 0, sz), at(sx / th, 0, sx, 0, sz), at(sx / th, sy / tv, sx, sy, sz),
            at(0, sy / tv, 0, sy, sz) } },
        { { 1, 0, 0 }, { at(0, 0, sx, 0, 0), at(0, sy / tv, sx, sy, 0), at(sz / th, sy / tv, sx, sy, sz),
            at(sz / th, 0, sx, 0, sz) } },
        { { 0, -1, 0 }, { at(0, 0, 0, 0, 0), at(sx / th, 0, sx, 0, 0), at(sx / th, sz / tv, sx, 0, sz),
            at(0, sz / tv, 0, 0, sz) } },
        { { 0, 1, 0 }, { at(0, 0, 0, sy, 0), at(0, sz / tv, 0, sy, sz), at(sx / th, sz / tv, sx, sy, sz),
            at(sx / th, 0, sx, sy, 0) } },
    };
}

// The position is not used: the vertices lie around the origin, so moving the object needs no new
// list.
void CwObj_BuildCube(GLuint* list, CwVectorRec, CwVectorRec size, float thsize, float tvsize)
{
    GLuint const name = glGenLists(1);
    *list = name;
    if (name == 0)
        return;
    glNewList(name, GL_COMPILE);
    glBegin(GL_QUADS);
    for (room3d::CubeFaceRec const& f : room3d::CubeFaces(size, thsize, tvsize)) {
        glNormal3f(f.normal[0], f.normal[1], f.normal[2]);
        for (room3d::CubeVertexRec const& v : f.v) {
            glTexCoord2f(v.s, v.t);
            glVertex3f(v.x, v.y, v.z);
        }
    }
    glEnd();
    glEndList();
}

void CwObj_Render(CwObjRec* list, CwInfoHdl record, uint8_t d, bool follow, bool pass, CwObjRec** out)
{
    for (CwObjRec* o = list; o;) {
        if (o->displayList && CwGl_CubeIsVisible(CwGl_Cube(o->box))) {
            // An object whose flag differs from d is drawn at once: with d 1 the opaque ones are
            // drawn and the transparent ones deferred, with d 0 the transparent ones are drawn.
            if (o->transparent != d) {
                cwCallList(o->displayList);
            } else if (out) {
                o->distance = cwNearestDistance(o);
                cwDefer(o, out);
            }
        }
        if (pass) {
            // The link is read and cleared before moving on, which takes the chain apart as it is
            // drawn and leaves the objects ready for the next frame.
            CwObjRec* next = o->nextTransparent;
            o->nextTransparent = nullptr;
            o = next;
            continue;
        }
        // Children are walked even when their parent has no list or is out of view, since each is
        // tested by its own box. Their siblings are followed whatever the caller chose for this
        // level.
        if (o->firstChild)
            CwObj_Render(o->firstChild, record, d, true, false, out);
        if (!follow)
            break;
        o = o->next;
    }
}

void CwObj_Normal(CwVectorRec const& a, CwVectorRec const& b, CwVectorRec const& c, CwVectorRec* normal)
{
    // The product of two edges is perpendicular to the triangle; swapping a and c turns the normal
    // round.
    CwGl_Vector n = (CwGl_Vector(a) - CwGl_Vector(b)) * (CwGl_Vector(b) - CwGl_Vector(c));
    n.normalize();
    *normal = { n.x, n.y, n.z };
}
