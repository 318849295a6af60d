// The GL kit: vector and box operations, the view volume's planes from the GL matrices, and the
// extension test's tokens.

#include "room3d/cw_gl.h"

#include <GL/glu.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(CwGl, VectorsAndBoxes)
{
    CwGl_Vector const a(1, 2, 3), b(4, 5, 6);
    // Between two vectors the operator is the cross product: 2·6 - 3·5 = -3, 3·4 - 1·6 = 6, 1·5 -
    // 2·4 = -3. With a number it scales.
    CwGl_Vector const cross = a * b;
    EXPECT_EQ(cross.x, -3);
    EXPECT_EQ(cross.y, 6);
    EXPECT_EQ(cross.z, -3);
    EXPECT_EQ((b - a).x, 3);
    EXPECT_EQ((a + b).z, 9);
    EXPECT_EQ((a * 2.0f).y, 4);
    EXPECT_EQ(a.innerProduct(b), 32);
    CwGl_Vector zero;
    // A zero vector has no length to divide by; it must stay zero and not become NaN.
    zero.normalize();
    EXPECT_EQ(zero.x, 0);
    EXPECT_FALSE(std::isnan(zero.y));
    CwGl_Vector v(3, 0, 4);
    EXPECT_EQ(v.length(), 5);
    v.normalize();
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    EXPECT_FLOAT_EQ(v.z, 0.8f);

    CwCubeRec const rec { { -1, -2, -1 }, { 1, 2, 1 } };
    // Adding a vector moves both corners and keeps the size: x runs from -1 + 10 = 9 to 1 + 10 =
    // 11.
    CwGl_Cube const moved = CwGl_Cube(rec) + CwVectorRec { 10, 0, -5 };
    EXPECT_EQ(moved.min.x, 9);
    EXPECT_EQ(moved.max.x, 11);
    EXPECT_EQ(moved.min.z, -6);
    EXPECT_EQ(moved.max.y, 2);
    EXPECT_TRUE(CwGl_CubeIsVisible(moved));
    EXPECT_TRUE(CwGl_EqualVector(CwVectorRec { 1, 2, 3 }, CwVectorRec { 1, 2, 3 }));
    // The comparison is exact, with no tolerance.
    EXPECT_FALSE(CwGl_EqualVector(CwVectorRec { 1, 2, 3 }, CwVectorRec { 1, 2, 3.0001f }));
}

TEST(CwGl, PlaneCoefficientsAreNormalisedAndADegeneratePlaneStaysFinite)
{
    float plane[4];
    // All four values are divided by the normal's length, 5 here, so the last becomes 10 / 5 = 2.
    cwgl_setCoefficent(plane, 0, 3, 4, 10);
    EXPECT_FLOAT_EQ(plane[1], 0.6f);
    EXPECT_FLOAT_EQ(plane[2], 0.8f);
    EXPECT_FLOAT_EQ(plane[3], 2.0f);
    // With a zero normal there is nothing to divide by, and the last value is left as given.
    cwgl_setCoefficent(plane, 0, 0, 0, 1);
    EXPECT_EQ(plane[3], 1);
}

TEST(CwGl, ViewVolumePlanesHoldWhatTheCameraSees)
{
    if (!platform::GlMakeRootCurrent())
        GTEST_SKIP() << "needs GL";
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45, 4.0 / 3.0, 0.1, 4300);
    glRotatef(90, 0, 1, 0); // Turned to look along +x.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    CwGl_InitViewVolumePlanes();
    // Signed distance from a plane: zero or more on the inner side, negative outside.
    auto side = [](int plane, CwGl_Vector p) {
        return p.innerProduct(CwGl_Vector(cwgl_planeEqs[plane][0], cwgl_planeEqs[plane][1], cwgl_planeEqs[plane][2]))
            + cwgl_planeEqs[plane][3];
    };
    struct Case {
        char const* name;
        CwGl_Vector point;
        // The planes are numbered near, far, bottom, top, left, right.
        int outsideOf; // -1: inside all six.
    };
    // At 10 ahead, a 45 degree view reaches about 4.1 up and down and 5.5 to each side, so 100 is
    // well outside. The far plane is at 4300.
    std::vector<Case> const cases = {
        { "ahead", { 100, 0, 0 }, -1 },
        { "behind", { -10, 0, 0 }, 0 },
        { "too far", { 5000, 0, 0 }, 1 },
        { "below", { 10, -100, 0 }, 2 },
        { "above", { 10, 100, 0 }, 3 },
        { "to the left", { 10, 0, -100 }, 4 },
        { "to the right", { 10, 0, 100 }, 5 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        for (int plane = 0; plane < 6; ++plane) {
            float const d = side(plane, c.point);
            if (plane == c.outsideOf) {
                // For an outside point only the named plane is checked, since others may reject it
                // too: a point behind the camera also fails the four side planes.
                EXPECT_LT(d, 0) << plane;
            } else if (c.outsideOf < 0) {
                EXPECT_GE(d, 0) << plane;
            }
        }
        float const len = CwGl_Vector(cwgl_planeEqs[0][0], cwgl_planeEqs[0][1], cwgl_planeEqs[0][2]).length();
        EXPECT_NEAR(len, 1.0f, 1e-5f);
    }
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    // Building the planes must leave modelview as the current matrix mode, as it was before the
    // call.
    EXPECT_EQ(mode, GL_MODELVIEW);
}

TEST(CwGl, ExtensionTokens)
{
    struct Case {
        char const* list;
        bool found;
    };
    // A name counts only as a whole token, bounded by spaces or the ends of the list. A longer
    // name that contains it does not match, and a null list holds nothing.
    std::vector<Case> const cases = {
        { "GL_ARB_multitexture", true },
        { "GL_EXT_a GL_ARB_multitexture", true },
        { "GL_ARB_multitexture GL_EXT_b", true },
        { "GL_ARB_multitextures GL_EXT_b", false },
        { "XGL_ARB_multitexture", false },
        { "GL_ARB_multi texture", false },
        { "", false },
        { nullptr, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.list ? c.list : "null");
        EXPECT_EQ(room3d::HasExtension(c.list, "GL_ARB_multitexture"), c.found);
    }
    // The cases above are plain string work; this check alone needs a context.
    if (platform::GlMakeRootCurrent()) {
        EXPECT_TRUE(CwGl_SetUpARB_multitexture()); // Mesa lists it.
    }
}

}
