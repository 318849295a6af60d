// The model readers on files made here: OBJ faces and the tree of sub-objects, MTL materials,
// 3DS chunks (good and damaged) and the caps on what a world's model may hold.

#include "room3d/cw_models.h"

#include "support/demo_models.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

using namespace room3d;
using namespace testsupport;

namespace {

// Shared geometry for the face tests: four vertices, but three texture coordinates and three
// normals. The counts differ on purpose of the checks: "f 1 2 4 3" is a legal quad, while 4 as a
// texture or normal index is one past the end. Indices in the text start at 1, so vertex 4 is
// stored as 3.
constexpr char kThree[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n";

// Reads text that must be accepted and hands the tree back by value. A refusal is recorded with
// EXPECT, since ASSERT can't be used in a function that returns a value; the caller therefore
// still gets a tree, perhaps without parts, and should ASSERT a size before indexing. The null
// test on e.text keeps the failure message from streaming a null pointer.
ModelTreeRec ReadOk(std::string const& text, float scale = 1)
{
    ModelTreeRec tree;
    ModelErrorRec e = ReadOBJ(text, scale, &tree);
    EXPECT_EQ(e.code, noErr) << (e.text ? e.text : "");
    return tree;
}

TEST(ObjReader, FaceFormsGiveTheSameVerticesAndTheIndicesTheyName)
{
    // t0 and n0 are the indices expected for the first corner, already counted from 0. kModelNone
    // stands where the face form leaves that index out, so "1//1" expects no texture coordinate
    // but normal 0.
    struct {
        char const* face;
        uint32_t t0, n0;
    } const cases[] = {
        { "f 1 2 3", kModelNone, kModelNone },
        { "f 1/1/1 2/2/2 3/3/3", 0, 0 },
        { "f 1//1 2//2 3//3", kModelNone, 0 },
        { "f 1/1 2/2 3/3", 0, kModelNone },
        { "f 1 2 3   \t", kModelNone, kModelNone }, // Trailing blanks are no fourth token.
        { "f -4 -3 -2", kModelNone, kModelNone },    // Counted back from the end.
        { "f\t1\t2\t3", kModelNone, kModelNone },    // Tabs part tokens like spaces.
    };
    // Each row appends one face to the same four vertices, and all must come out as corners 0, 1,
    // 2. For the negative row that is 4 - 4 = 0, 4 - 3 = 1 and 4 - 2 = 2.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.face);
        ModelTreeRec tree = ReadOk(std::string(kThree) + c.face + "\n");
        ASSERT_EQ(tree.parts.size(), 1u);
        ASSERT_EQ(tree.parts[0].faces.size(), 1u);
        ModelFaceRec const& f = tree.parts[0].faces[0];
        EXPECT_EQ(tree.parts[0].primitive, kModelTriangles);
        EXPECT_EQ(f.v[0], 0u);
        EXPECT_EQ(f.v[1], 1u);
        EXPECT_EQ(f.v[2], 2u);
        EXPECT_EQ(f.t[0], c.t0);
        EXPECT_EQ(f.n[0], c.n0);
    }
    // Four tokens make a quad, and the corners keep the order of the line: the last token is 3, so
    // v[3] is 2, not 3.
    ModelTreeRec quad = ReadOk(std::string(kThree) + "f 1 2 4 3\n");
    EXPECT_EQ(quad.parts[0].primitive, kModelQuads);
    EXPECT_EQ(quad.parts[0].faces[0].v[3], 2u);
}

TEST(ObjReader, BadFacesRefuseTheWholeModel)
{
    // text is the message expected, compared letter for letter. Only the line with five corners
    // has a message of its own; the other rows share the general one.
    struct {
        char const* face;
        char const* text;
    } const cases[] = {
        { "f 1 2 3 4 1", "To many face values" },
        { "f 0 1 2", "Processing object" },
        { "f 1 2 5", "Processing object" },     // Past the four vertices.
        { "f -5 1 2", "Processing object" },    // Before the first.
        { "f 1/4 2 3", "Processing object" },   // Past the texture coordinates.
        { "f 1//4 2 3", "Processing object" },  // Past the normals.
        { "f 1 2", "Processing object" },
        { "f 1 x 3", "Processing object" },
        { "f 1/1/ 2 3", "Processing object" },
    };
    // The face under test comes after a good group, so a reader that kept what it had built before
    // the bad line would leave part "a" behind. The index rows sit just outside the range: with
    // four vertices, -5 gives 4 - 5 = -1, and 5 gives 4.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.face);
        ModelTreeRec tree;
        // Parts read before the bad line go too: nothing of the model is built.
        ModelErrorRec e = ReadOBJ(std::string(kThree) + "g a\nf 1 2 3\ng b\n" + c.face + "\n", 1, &tree);
        EXPECT_EQ(e.code, paramErr);
        EXPECT_STREQ(e.text, c.text);
        EXPECT_TRUE(tree.parts.empty());
    }
}

TEST(ObjReader, VerticesAreScaledAndNumbersReadAlikeInEveryLocale)
{
    // With scale 2 the first vertex becomes 1.5 * 2 = 3, -2 * 2 = -4 and 30 * 2 = 60. A leading
    // plus sign and an exponent are both legal, and the fourth value on the line is dropped.
    ModelTreeRec tree = ReadOk("v 1.5 -2 +3e1 1\nvn 0.5 0 1\nvt 0.25\nv 1,5 2\n", 2);
    std::vector<float> const& v = tree.tables[0].vertices;
    // Two vertices of three floats: the ignored fourth value adds nothing, and the short last line
    // is still filled up to a whole vertex. Stops here on failure because the lines below index
    // the vector.
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0], 3.0f);
    EXPECT_EQ(v[1], -4.0f);
    EXPECT_EQ(v[2], 60.0f);
    EXPECT_EQ(v[3], 2.0f); // "1,5" is 1 then nothing: a comma is no decimal point.
    // The 2 after "1,5" isn't taken for y: reading ends at the comma and what is missing is zero.
    EXPECT_EQ(v[4], 0.0f);
    EXPECT_EQ(tree.tables[0].normals[0], 0.5f); // Not scaled.
    // "vt 0.25" gives one value only; the second is stored as 0, so that entries stay two floats
    // wide.
    EXPECT_EQ(tree.tables[0].texCoords[1], 0.0f);
    // 3e38 fits a float by itself, whose largest value is about 3.4e38, but 3e38 * 10 does not.
    // The check has to be made after scaling.
    ModelTreeRec huge; // Scaled past what a float holds: refused, not drawn at infinity.
    EXPECT_EQ(ReadOBJ("v 3e38 0 0\n", 10, &huge).code, paramErr);
}

// A locale whose decimal mark is a comma, for LC_NUMERIC. One that is not installed is compiled
// from the system's locale sources into a folder of its own, which the C library then reads
// (LOCPATH). Undone by the destructor.
class CommaLocale {
public:
    // Tries an installed locale first and builds one only if that fails. Each way out without a
    // comma locale sets m_why, which is how the test learns that it must skip. The constructor
    // returns normally in those cases, so the destructor still runs and undoes whatever was done
    // up to then.
    CommaLocale()
    {
        // The value is copied into m_oldPath because the setenv below may invalidate the pointer
        // from getenv. m_hadPath is kept apart from the string so that a LOCPATH set to an empty
        // string can be told from one that was not set.
        char const* old = std::getenv("LOCPATH");
        m_hadPath = old != nullptr;
        if (old)
            m_oldPath = old;
        if (Use())
            return;
        // The source written below only copies from de_DE, so localedef can do nothing without the
        // system's own de_DE source.
        if (access("/usr/share/i18n/locales/de_DE", R_OK) != 0) {
            m_why = "no comma-decimal locale is installed, and there are no locale sources to make one";
            return;
        }
        // An array rather than a pointer to a literal, because mkdtemp writes the unique name over
        // the X characters in place.
        char folder[] = "/tmp/brelm-locale-XXXXXX";
        if (!mkdtemp(folder)) {
            m_why = "no temporary folder for a locale";
            return;
        }
        // Recorded as soon as the folder exists, so the destructor removes it even when a later
        // step fails.
        m_folder = folder;
        // Only the numbers of de_DE (the other categories take seconds to compile and nobody
        // reads them here); -c writes the locale despite the warnings about the categories left
        // out, and whether it works is judged by using it.
        if (FILE* source = std::fopen((m_folder + "/numbers").c_str(), "w")) {
            std::fputs("LC_NUMERIC\ncopy \"de_DE\"\nEND LC_NUMERIC\n", source);
            std::fclose(source);
        }
        // The output is named de_DE.UTF-8 because that is the first name Use() asks for, and with
        // LOCPATH set the C library looks for a folder of that name there. The messages of
        // localedef are thrown away to keep them out of the test's output.
        std::string const make
            = "localedef -c -i " + m_folder + "/numbers -f UTF-8 " + m_folder + "/de_DE.UTF-8 >/dev/null 2>&1";
        // Only -1, when the command could not be started or waited for, ends the attempt here. A
        // non-zero exit status goes on to Use(), since warnings alone can cause one; a missing
        // localedef also passes this line and is caught there.
        if (std::system(make.c_str()) == -1) {
            m_why = "localedef could not be run";
            return;
        }
        // Must come before the second Use(): setlocale looks up LOCPATH when it is called. The
        // variable belongs to the whole process, hence the restoring in the destructor.
        setenv("LOCPATH", m_folder.c_str(), 1);
        if (!Use())
            m_why = "localedef made no usable de_DE.UTF-8 (is localedef installed?)";
    }
    // Puts the number format back to "C" first, then the environment, then deletes the folder, so
    // the built locale is out of use before its files go. The locale is set to "C" whatever it was
    // before this object was made.
    ~CommaLocale()
    {
        std::setlocale(LC_NUMERIC, "C");
        if (m_hadPath)
            setenv("LOCPATH", m_oldPath.c_str(), 1);
        else
            unsetenv("LOCPATH");
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder);
    }
    // A copy would restore the environment and delete the folder a second time, perhaps while the
    // other object still needs them.
    CommaLocale(CommaLocale const&) = delete;
    CommaLocale& operator=(CommaLocale const&) = delete;
    // Empty when the locale is in force; else why not.
    std::string const& Why() const { return m_why; }

private:
    // Puts the first usable comma locale in force for numbers and tells whether there was one. On
    // failure LC_NUMERIC is back at "C", so a candidate that loaded but failed the test of its
    // decimal mark doesn't stay in force.
    static bool Use()
    {
        // A successful setlocale isn't enough: the decimal mark is checked too, because a locale
        // with a point would let the test pass without testing anything.
        for (char const* name : { "de_DE.UTF-8", "fr_FR.UTF-8" }) {
            if (std::setlocale(LC_NUMERIC, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0)
                return true;
        }
        std::setlocale(LC_NUMERIC, "C");
        return false;
    }

    bool m_hadPath = false;
    std::string m_oldPath;
    // Empty until a folder has been made; the destructor takes that as nothing to delete.
    std::string m_folder;
    std::string m_why;
};

TEST(ObjReader, NumbersReadAlikeInACommaDecimalLocale)
{
    // Lives to the end of the test, so both readers below run under the comma locale and it is
    // undone even if an ASSERT leaves early.
    CommaLocale comma;
    if (!comma.Why().empty())
        GTEST_SKIP() << comma.Why();
    // A parser that follows LC_NUMERIC would stop at the point and read "1.5" as 1, giving 2
    // instead of 3 after scaling.
    ModelTreeRec const tree = ReadOk("v 1.5 -2 +3e1 1\nvn 0.25 0 1\nvt 0.75 0.5\n", 2);
    ASSERT_EQ(tree.tables[0].vertices.size(), 3u);
    EXPECT_EQ(tree.tables[0].vertices[0], 3.0f);
    EXPECT_EQ(tree.tables[0].vertices[2], 60.0f);
    EXPECT_EQ(tree.tables[0].normals[0], 0.25f);
    EXPECT_EQ(tree.tables[0].texCoords[0], 0.75f);
    ModelTreeRec library;
    // The material reader gets the same check on its own numbers: a fraction lost at the point
    // would turn 0.25 and 0.5 into 0.
    ASSERT_EQ(ReadMTL("newmtl a\nKd 0.5 0.25 1\nd 0.5\nNs 0.5\n", &library).code, noErr);
    ASSERT_EQ(library.materials.size(), 1u);
    EXPECT_EQ(library.materials[0].diffuse[1], 0.25f);
    EXPECT_EQ(library.materials[0].d, 0.5f);
    EXPECT_EQ(library.materials[0].shininess, 64.0f);
}

// Each part's name, parent and face count, in flush order.
std::string Shape(ModelTreeRec const& tree)
{
    // Packs the tree into one string so that a whole expected shape fits in a table row. "[b 0 1]"
    // is a part named b, below part 0, with one face; an unnamed part leaves a blank after the
    // bracket, as in "[ -1 2]".
    std::string s;
    for (ModelPartRec const& p : tree.parts)
        s += std::string("[") + p.name + " " + std::to_string(p.parent) + " " + std::to_string(p.faces.size()) + "]";
    return s;
}

TEST(ObjReader, SplitsAndGroupsMakeTheTreeAsWritten)
{
    // Five vertices, so that "f 1 2 5" is valid too.
    std::string const v = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 5 5 5\n";
    // The parent in a shape is an index into parts, -1 for the root. In all four rows the later
    // parts hang directly from part 0.
    struct {
        char const* name;
        char const* body;
        char const* shape;
    } const cases[] = {
        // A sub-object per run of triangles or quads, each below the last.
        { "runs", "f 1 2 3\nf 1 2 3\nf 1 2 4 3\nf 1 2 3\n", "[ -1 2][ 0 1][ 0 1]" },
        // "usemtl" with faces splits and names the new part; without faces it only sets the material.
        { "usemtl", "usemtl a\nf 1 2 3\nusemtl b\nf 1 2 3\nusemtl c\nf 1 2 3\n", "[ -1 1][b 0 1][c 0 1]" },
        // Groups: the first names the filled object, the next are its children.
        { "groups", "g one\nf 1 2 3\ng two\nf 1 2 3\ng three\nf 1 2 5\n", "[one -1 1][two 0 1][three 0 1]" },
        // A group after a split goes back up a level.
        { "group after split", "g one\nf 1 2 3\nusemtl m\nf 1 2 3\ng two\nf 1 2 3\n", "[one -1 1][m 0 1][two 0 1]" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ModelTreeRec tree = ReadOk(v + c.body);
        EXPECT_EQ(Shape(tree), c.shape);
        // The links are stored both ways, so each child must also be listed by the parent it
        // names. Starts at 1 because the root's parent is -1, which would be a huge index once
        // cast to size_t.
        for (size_t i = 1; i < tree.parts.size(); ++i) {
            std::vector<int32_t> const& siblings = tree.parts[size_t(tree.parts[i].parent)].children;
            EXPECT_NE(std::find(siblings.begin(), siblings.end(), int32_t(i)), siblings.end());
        }
    }
    // The first "usemtl" comes before any face and makes no part, yet its name must reach the face
    // that follows. After the split the earlier face keeps "a".
    ModelTreeRec tree = ReadOk(v + "usemtl a\nf 1 2 3\nusemtl b\nf 1 2 3\n");
    EXPECT_STREQ(FaceMaterial(tree, tree.parts[0].faces[0]), "a");
    EXPECT_STREQ(FaceMaterial(tree, tree.parts[1].faces[0]), "b");
}

TEST(ObjReader, PartBoxesHoldTheirVerticesAndAnEmptyPartHasNone)
{
    // The face uses the first three vertices, so x runs from -1 to 3, y from -4 to 5 and z from 0
    // to 2. The fourth, at 9 on each axis, would show up in the maximum if the box were taken over
    // the table instead of the faces.
    ModelTreeRec tree = ReadOk("v -1 0 2\nv 3 -4 0\nv 0 5 1\nv 9 9 9\nf 1 2 3\n");
    ModelBoxRec box {};
    ASSERT_TRUE(PartBox(tree, tree.parts[0], &box));
    EXPECT_EQ(box.min[0], -1);
    EXPECT_EQ(box.min[1], -4);
    EXPECT_EQ(box.max[1], 5);
    EXPECT_EQ(box.max[2], 2); // The unused vertex counts for nothing.
    // Text without faces is still a valid model with one part. Its box does not exist, so callers
    // must look at the result of PartBox before using the box.
    ModelTreeRec empty = ReadOk("v 1 2 3\n# no faces\n");
    EXPECT_FALSE(PartBox(empty, empty.parts[0], &box));
    EXPECT_EQ(empty.parts[0].faces.size(), 0u);
}

TEST(ObjReader, TheLibraryIsNamed)
{
    // The blanks before and after the name are not part of it; left in, they would spoil the file
    // name.
    EXPECT_EQ(ReadOk("mtllib  lib/a.mtl \n").materialLibrary, "lib/a.mtl");
    EXPECT_EQ(ReadOk(DemoStatueOBJ()).materialLibrary, "statue.mtl");
}

TEST(MtlReader, MaterialsTakeTheirValues)
{
    ModelTreeRec tree;
    // Covers lines before the first "newmtl", leading blanks and tabs, and keywords such as Ni and
    // illum that must not make the read fail. Each "newmtl" starts again from the defaults, so
    // nothing of "set" may leak into "shiny".
    ASSERT_EQ(ReadMTL("Kd 1 0 0\nd 0.1\n"
                      "newmtl plain\n"
                      "newmtl set\n"
                      "  Kd 0.5 0.25 1\n\tKa 0.1 0.2 0.3\nKs 1 1 0\nd 0.5\nNs 0.5\nNi 1.5\nillum 2\n"
                      "newmtl shiny\nNs 500\nnewmtl dull\nNs -3\n"
                      "newmtl wood\nKd 0.5 0.5 1\nmap_Kd textures:wood.jpg\nmap_d a:b.png\n"
                      "newmtl web\nmap_Kd http://h:8080/x.png\nmap_D m.png\n"
                      "newmtl o\nmap_opacity o:p.png\n",
                  &tree)
                  .code,
        noErr);
    ASSERT_EQ(tree.materials.size(), 7u);
    ModelMaterialRec const* plain = FindMaterial(tree, "plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->diffuse[0], 0.8f); // Defaults: the line before any material changed nothing.
    EXPECT_EQ(plain->ambient[2], 0.8f);
    EXPECT_EQ(plain->specular[0], 0.0f);
    EXPECT_EQ(plain->d, 1.0f);
    EXPECT_EQ(plain->shininess, 0.0f);
    ModelMaterialRec const* set = FindMaterial(tree, "set");
    EXPECT_EQ(set->diffuse[1], 0.25f);
    EXPECT_EQ(set->ambient[2], 0.3f);
    EXPECT_EQ(set->specular[1], 1.0f);
    EXPECT_EQ(set->d, 0.5f);
    // Ns is expected on a scale that ends at 128: 0.5 gives 0.5 * 128 = 64. Values outside are
    // held to the ends, so 500 gives 128 and -3 gives 0.
    EXPECT_EQ(set->shininess, 64.0f);
    EXPECT_EQ(FindMaterial(tree, "shiny")->shininess, 128.0f);
    EXPECT_EQ(FindMaterial(tree, "dull")->shininess, 0.0f);
    // A colon in a map name becomes a slash. This material has no Ka line, so its ambient colour
    // follows from Kd at 0.8 of it: 0.5 * 0.8 = 0.4 and 1 * 0.8 = 0.8. "set" has its own Ka, which
    // wins.
    ModelMaterialRec const* wood = FindMaterial(tree, "wood");
    EXPECT_STREQ(wood->textureMap, "textures/wood.jpg");
    EXPECT_STREQ(wood->alphaMap, "a/b.png");
    EXPECT_FLOAT_EQ(wood->ambient[0], 0.4f);
    EXPECT_FLOAT_EQ(wood->ambient[2], 0.8f);
    // In a web address the colons must stay, both after the scheme and before the port. The next
    // line shows that the keyword's case doesn't matter: "map_D" is read like "map_d".
    EXPECT_STREQ(FindMaterial(tree, "web")->textureMap, "http://h:8080/x.png");
    EXPECT_STREQ(FindMaterial(tree, "web")->alphaMap, "m.png");
    EXPECT_STREQ(FindMaterial(tree, "o")->alphaMap, "o/p.png");
    // An unknown name gives null, so callers must check before they read through the pointer.
    EXPECT_EQ(FindMaterial(tree, "none"), nullptr);
}

TEST(MtlReader, NamesAreCutToTheirFieldsAndTheNewestOfANameWins)
{
    ModelTreeRec tree;
    // Overlong text is shortened, not refused. The 40 and 300 characters must come out as 31 and
    // 255, still ended by a zero byte, or strlen below would run on.
    ASSERT_EQ(ReadMTL("newmtl twice\nd 0.5\nnewmtl twice\nd 0.25\nnewmtl " + std::string(40, 'n') + "\nmap_Kd "
                      + std::string(300, 'm') + "\n",
                  &tree)
                  .code,
        noErr);
    EXPECT_EQ(FindMaterial(tree, "twice")->d, 0.25f);
    EXPECT_EQ(std::strlen(tree.materials.back().name), 31u);
    EXPECT_EQ(std::strlen(tree.materials.back().textureMap), 255u);
}

// ---- 3DS ----

std::string Vertices(std::initializer_list<float> xyz)
{
    // The chunk body is a 16-bit vertex count followed by three floats for each vertex. Pass
    // values in threes: the count is rounded down, but leftover floats would still be written.
    std::string body = Le16(uint16_t(xyz.size() / 3));
    for (float v : xyz)
        body += LeF32(v);
    return Chunk(0x4110, body);
}

// Builds a face list: a 16-bit count, then eight bytes per face, three vertex indices and one more
// 16-bit word. sub goes after the faces but inside the same chunk, which is where a material group
// (0x4130) belongs, since its entries number the faces of that list.
std::string Faces(std::initializer_list<uint16_t> abc, std::string const& sub = "")
{
    std::string body = Le16(uint16_t(abc.size() / 3));
    auto p = abc.begin();
    for (size_t i = 0; i < abc.size() / 3; ++i, p += 3)
        body += Le16(p[0]) + Le16(p[1]) + Le16(p[2]) + Le16(7);
    return Chunk(0x4120, body + sub);
}

// A named object is its zero-terminated name directly followed by nested chunks; here a single
// mesh chunk (0x4100) that holds the vertex, face and texture lists.
std::string Object(std::string const& name, std::string const& mesh)
{
    return Chunk(0x4000, CStr(name) + Chunk(0x4100, mesh));
}

// Wraps the content in the two outer chunks of a 3DS file, the main chunk and the editor chunk
// inside it. Materials, the master scale and objects go in the inner one.
std::string File(std::string const& editor)
{
    return Chunk(0x4D4D, Chunk(0x3D3D, editor));
}

// The counterpart of ReadOk for 3DS bytes: it records a refusal but still returns the tree.
ModelTreeRec Read3DSOk(std::string const& bytes, float scale = 1)
{
    ModelTreeRec tree;
    ModelErrorRec e = Read3DS(bytes, scale, &tree);
    EXPECT_EQ(e.code, noErr) << (e.text ? e.text : "");
    return tree;
}

TEST(Reader3DS, VerticesFacesAndScales)
{
    std::string const tri = Vertices({ 1, 2, 3, 4, 5, 6, 7, 8, 9 }) + Faces({ 0, 1, 2 });
    // Vertex (1, 2, 3) is expected as (0.01, 0.03, 0.02): a hundredth of the file's value, with y
    // and z exchanged.
    ModelTreeRec tree = Read3DSOk(File(Object("a", tri)));
    ASSERT_EQ(tree.parts.size(), 1u);
    std::vector<float> const& v = tree.tables[0].vertices;
    EXPECT_FLOAT_EQ(v[0], 0.01f);
    EXPECT_FLOAT_EQ(v[1], 0.03f); // The file's z is the height.
    EXPECT_FLOAT_EQ(v[2], 0.02f);
    ModelFaceRec const& f = tree.parts[0].faces[0];
    // Exchanging two axes mirrors the model, which turns the winding of its faces round. Reversing
    // the corners, 0 1 2 into 2 1 0, makes up for it.
    EXPECT_EQ(f.v[0], 2u); // Reversed.
    EXPECT_EQ(f.v[2], 0u);
    EXPECT_EQ(f.t[0], kModelNone); // No texture coordinates.
    EXPECT_STREQ(tree.parts[0].name, "a");
    EXPECT_EQ(tree.parts[0].primitive, kModelTriangles);

    // The file's master scale and the caller's scale multiply, on top of the hundredth: 1 * 0.01 *
    // 2 * 3 = 0.06, and for the height 3 * 0.06 = 0.18.
    ModelTreeRec doubled = Read3DSOk(File(Chunk(0x0100, LeF32(2)) + Object("a", tri)), 3);
    EXPECT_FLOAT_EQ(doubled.tables[0].vertices[0], 0.06f);
    EXPECT_FLOAT_EQ(doubled.tables[0].vertices[1], 0.18f);
}

TEST(Reader3DS, NamedObjectsEachMakeAPartWithTheirOwnTables)
{
    std::string const tri = Vertices({ 0, 0, 0, 1, 0, 0, 0, 1, 0 }) + Faces({ 0, 1, 2 });
    ModelTreeRec tree = Read3DSOk(File(Object("hull", tri) + Object("sail", tri) + Object("flag", tri)));
    ASSERT_EQ(tree.parts.size(), 3u);
    EXPECT_STREQ(tree.parts[1].name, "sail");
    EXPECT_EQ(tree.parts[1].parent, 0);
    EXPECT_EQ(tree.parts[2].parent, 0); // The sail's next sibling.
    EXPECT_EQ(tree.parts[0].children, (std::vector<int32_t> { 1, 2 }));
    // Each object numbers its vertices from 0 again, so the indices 0, 1, 2 of the flag only mean
    // the flag's own vertices if it has a table to itself.
    EXPECT_NE(tree.parts[1].tables, tree.parts[2].tables);
    EXPECT_EQ(tree.tables[tree.parts[2].tables].vertices.size(), 9u);
    for (ModelPartRec const& p : tree.parts)
        EXPECT_EQ(p.faces.size(), 1u);
}

TEST(Reader3DS, MaterialsColoursMapsAndGroups)
{
    // Colours come in two forms: three bytes (0x0011) or three floats (0x0010). The map's outer
    // chunk decides where the name goes: 0xA200 is the texture and 0xA210 the alpha map. The
    // 0xA230 name comes last, so it would replace one of them if it were not ignored.
    std::string const material = Chunk(0xAFFF,
        Chunk(0xA000, CStr("red")) + Chunk(0xA020, Chunk(0x0011, std::string { char(255), char(128), char(0) }))
            + Chunk(0xA010, Chunk(0x0010, LeF32(0.1f) + LeF32(0.2f) + LeF32(0.3f)))
            + Chunk(0xA200, Chunk(0xA300, CStr("wood.png"))) + Chunk(0xA210, Chunk(0xA300, CStr("holes.png")))
            + Chunk(0xA230, Chunk(0xA300, CStr("bump.png"))));
    // The three texture coordinates take 3 * 8 = 24 bytes. Of the two faces the group lists only
    // number 1, so face 0 must stay without a material.
    std::string const mesh = Vertices({ 0, 0, 0, 1, 0, 0, 0, 1, 0 }) + Chunk(0x4140, Le16(3) + std::string(24, '\0'))
        + Faces({ 0, 1, 2, 2, 1, 0 }, Chunk(0x4130, CStr("red") + Le16(1) + Le16(1)));
    ModelTreeRec tree = Read3DSOk(File(Chunk(0xAFFF, Chunk(0xA000, CStr("first"))) + material + Object("o", mesh)));
    ModelMaterialRec const* red = FindMaterial(tree, "red");
    ASSERT_NE(red, nullptr);
    // Byte colours are divided by 256, not 255: 255 / 256 = 0.99609375 and 128 / 256 = 0.5
    // exactly. Full white in bytes thus stays just below 1.
    EXPECT_EQ(red->diffuse[0], 0.99609375f);
    EXPECT_EQ(red->diffuse[1], 0.5f);
    EXPECT_EQ(red->diffuse[2], 0.0f);
    EXPECT_FLOAT_EQ(red->ambient[1], 0.2f);
    EXPECT_STREQ(red->textureMap, "wood.png");
    EXPECT_STREQ(red->alphaMap, "holes.png");
    // This material has a name and nothing else, so it shows the defaults of this reader. Its
    // ambient is 0.4, where an MTL material without values has 0.8.
    ModelMaterialRec const* first = FindMaterial(tree, "first");
    EXPECT_FLOAT_EQ(first->ambient[0], 0.4f);
    EXPECT_FLOAT_EQ(first->diffuse[0], 0.8f);
    ModelPartRec const& part = tree.parts[0];
    EXPECT_STREQ(FaceMaterial(tree, part.faces[0]), "");
    EXPECT_STREQ(FaceMaterial(tree, part.faces[1]), "red");
    EXPECT_EQ(part.faces[1].t[0], 0u); // A texture coordinate per vertex: used with the vertex's index.
}

TEST(Reader3DS, FewerTextureCoordinatesThanVerticesGiveNone)
{
    // Two coordinates for three vertices. As faces use the vertex's index for the coordinate too,
    // index 2 would point past the table, so the whole set is dropped rather than the model
    // refused.
    std::string const mesh = Vertices({ 0, 0, 0, 1, 0, 0, 0, 1, 0 }) + Chunk(0x4140, Le16(2) + std::string(16, '\0'))
        + Faces({ 0, 1, 2 });
    ModelTreeRec tree = Read3DSOk(File(Object("o", mesh)));
    EXPECT_EQ(tree.parts[0].faces[0].t[0], kModelNone);
    EXPECT_TRUE(tree.tables[0].texCoords.empty());
}

TEST(Reader3DS, DamagedFilesAreRefused)
{
    std::string const tri = Vertices({ 0, 0, 0, 1, 0, 0, 0, 1, 0 });
    // Most rows break one length, count or terminator and leave the rest well formed. A chunk's
    // length includes its own six-byte header, so 0 and 5 are impossible, and a length of 0 would
    // never move the reader on. In the last row 1e4 * 0.01 * 3e38 is about 3e40, past the range of
    // a float.
    struct {
        char const* name;
        std::string bytes;
    } const cases[] = {
        { "length 0", File(ChunkWithLength(0x1234, 0, "")) },
        { "length 5", File(ChunkWithLength(0x1234, 5, "")) },
        { "past its container", Chunk(0x4D4D, ChunkWithLength(0x3D3D, 1000, "")) },
        { "past the file", ChunkWithLength(0x4D4D, 100, Chunk(0x3D3D, "")) },
        { "a cut header", Chunk(0x4D4D, "\x10\x00\x03") },
        { "vertices past the chunk", File(Object("o", Chunk(0x4110, Le16(4) + std::string(36, '\0')))) },
        { "faces past the chunk", File(Object("o", tri + Chunk(0x4120, Le16(2) + std::string(8, '\0')))) },
        { "texture coordinates past the chunk", File(Object("o", Chunk(0x4140, Le16(9) + std::string(8, '\0')))) },
        { "group past the chunk", File(Object("o", tri + Faces({ 0, 1, 2 }, Chunk(0x4130, CStr("m") + Le16(3) + Le16(0))))) },
        { "an unterminated name", File(Chunk(0x4000, "abc")) },
        { "an unterminated material name", File(Chunk(0xAFFF, Chunk(0xA000, "red"))) },
        { "an unterminated map", File(Chunk(0xAFFF, Chunk(0xA200, Chunk(0xA300, "m")))) },
        { "a face past the vertices", File(Object("o", tri + Faces({ 0, 1, 3 }))) },
        { "a group entry past the faces", File(Object("o", tri + Faces({ 0, 1, 2 }, Chunk(0x4130, CStr("m") + Le16(1) + Le16(1))))) },
        { "a cut master scale", File(Chunk(0x0100, "ab")) },
        { "a cut colour", File(Chunk(0xAFFF, Chunk(0xA020, Chunk(0x0011, "ab")))) },
        { "vertices scaled past a float", File(Chunk(0x0100, LeF32(3e38f)) + Object("o", Vertices({ 1e4f, 0, 0 }))) },
    };
    // Whatever the damage, the outcome is the same: one error code, one message and no parts, even
    // where good vertices were read before the bad chunk.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ModelTreeRec tree;
        ModelErrorRec e = Read3DS(c.bytes, 1, &tree);
        EXPECT_EQ(e.code, paramErr);
        EXPECT_STREQ(e.text, "Processing object");
        EXPECT_TRUE(tree.parts.empty());
    }
}

TEST(Reader3DS, UnknownChunksAreSkippedAndColoursNeedAMaterial)
{
    std::string const mesh = Vertices({ 0, 0, 0, 1, 0, 0, 0, 1, 0 }) + Faces({ 0, 1, 2 });
    // A keyframer chunk, and a colour before any material: both pass unheeded.
    ModelTreeRec tree = Read3DSOk(
        Chunk(0x4D4D, Chunk(0xB000, std::string(50, 'x')) + Chunk(0x3D3D, Chunk(0xA020, Chunk(0x0010, std::string(12, '\0'))) + Object("o", mesh))));
    EXPECT_EQ(tree.parts[0].faces.size(), 1u);
    EXPECT_TRUE(tree.materials.empty());
    // The format is recognised from the bytes alone, so OBJ text must not be taken for 3DS.
    EXPECT_TRUE(Is3DS(DemoBoat3DS()));
    EXPECT_FALSE(Is3DS("v 1 2 3"));
}

// ---- Caps ----

TEST(ModelCaps, JustOverEachCapIsRefused)
{
    // One tree serves all the reads below, so every read must begin by clearing what it fills. If
    // entries added up from call to call, a read exactly at a cap would be refused.
    ModelTreeRec tree;
    // To the two text readers this is one long comment line without any entry, so only its size
    // can be the reason to refuse it.
    std::string const big(kModelMaxFileBytes + 1, '#');
    EXPECT_EQ(ReadOBJ(big, 1, &tree).code, paramErr);
    EXPECT_EQ(Read3DS(big, 1, &tree).code, paramErr);
    EXPECT_EQ(ReadMTL(big, &tree).code, paramErr);

    // The tables: 1,000,000 entries read, one more refused.
    for (char const* line : { "v 0 0 0\n", "vt 0 0\n", "vn 0 0 1\n" }) {
        SCOPED_TRACE(line);
        std::string text;
        // Ten bytes an entry is enough for the longest of the three lines, which has nine with its
        // line end, so the string isn't moved while it grows.
        text.reserve(kModelMaxEntries * 10);
        for (size_t i = 0; i < kModelMaxEntries; ++i)
            text += line;
        EXPECT_EQ(ReadOBJ(text, 1, &tree).code, noErr);
        EXPECT_EQ(ReadOBJ(text + line, 1, &tree).code, paramErr);
    }
    // The faces share the same three vertices, so the face count is the only one to reach its cap.
    std::string faces = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (size_t i = 0; i < kModelMaxEntries; ++i)
        faces += "f 1 2 3\n";
    EXPECT_EQ(ReadOBJ(faces, 1, &tree).code, noErr);
    EXPECT_EQ(ReadOBJ(faces + "f 1 2 3\n", 1, &tree).code, paramErr);

    // Sub-objects: each "usemtl" after faces makes one.
    std::string parts = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    // Starts at 1 because the face already in the text makes the first part.
    for (size_t i = 1; i < kModelMaxParts; ++i)
        parts += "usemtl m\nf 1 2 3\n";
    EXPECT_EQ(ReadOBJ(parts, 1, &tree).code, noErr);
    EXPECT_EQ(tree.parts.size(), kModelMaxParts);
    EXPECT_EQ(ReadOBJ(parts + "usemtl m\nf 1 2 3\n", 1, &tree).code, paramErr);

    std::string materials;
    for (size_t i = 0; i < kModelMaxMaterials; ++i)
        materials += "newmtl m" + std::to_string(i) + "\n";
    EXPECT_EQ(ReadMTL(materials, &tree).code, noErr);
    EXPECT_EQ(ReadMTL(materials + "newmtl more\n", &tree).code, paramErr);
    EXPECT_TRUE(tree.materials.empty()); // A refused library leaves the grey default.

    std::string materials3ds;
    // An empty material chunk has no name or values, yet it counts as a material.
    for (size_t i = 0; i < kModelMaxMaterials; ++i)
        materials3ds += Chunk(0xAFFF, "");
    EXPECT_EQ(Read3DS(File(materials3ds), 1, &tree).code, noErr);
    EXPECT_EQ(Read3DS(File(materials3ds + Chunk(0xAFFF, "")), 1, &tree).code, paramErr);

    // Nesting: the file and 32 chunks inside it are read, one more is refused.
    auto nested = [](int depth) {
        std::string bytes;
        // Builds from the inside out: each turn wraps the bytes so far in one more chunk, so depth
        // is the number of headers the reader must go down through.
        for (int i = 0; i < depth; ++i)
            bytes = Chunk(0x4D4D, bytes);
        return bytes;
    };
    EXPECT_EQ(Read3DS(nested(kModelMaxDepth), 1, &tree).code, noErr);
    EXPECT_EQ(Read3DS(nested(kModelMaxDepth + 1), 1, &tree).code, paramErr);

    // 3DS vertices across named objects count together.
    std::string verts = Le16(50000) + std::string(50000 * 12, '\0');
    std::string objects;
    // A 3DS vertex count has 16 bits, so one object holds at most 65,535 vertices and can't reach
    // the cap alone. Objects of 50,000 fill it exactly, 1,000,000 / 50,000 = 20 of them; a single
    // vertex in one more object must then be refused.
    for (size_t i = 0; i < kModelMaxEntries / 50000; ++i)
        objects += Object("o", Chunk(0x4110, verts));
    EXPECT_EQ(Read3DS(File(objects), 1, &tree).code, noErr);
    EXPECT_EQ(Read3DS(File(objects + Object("o", Chunk(0x4110, Le16(1) + std::string(12, '\0')))), 1, &tree).code,
        paramErr);
}

TEST(DemoModels, ReadWhole)
{
    ModelTreeRec statue = ReadOk(DemoStatueOBJ());
    ASSERT_EQ(statue.parts.size(), 2u);
    EXPECT_STREQ(statue.parts[0].name, "plinth");
    EXPECT_EQ(statue.parts[0].primitive, kModelQuads);
    EXPECT_EQ(statue.parts[1].primitive, kModelTriangles);
    // The materials are read into the tree that already holds the statue's parts, as faces refer
    // to them by name.
    ASSERT_EQ(ReadMTL(DemoStatueMTL(), &statue).code, noErr);
    EXPECT_STREQ(FindMaterial(statue, "stone")->textureMap, "statue.png");
    ModelTreeRec boat = Read3DSOk(DemoBoat3DS());
    ASSERT_EQ(boat.parts.size(), 2u);
    // The boat needs no second read: a 3DS file carries its materials along with its objects.
    EXPECT_STREQ(FaceMaterial(boat, boat.parts[1].faces[0]), "canvas");
}

}
