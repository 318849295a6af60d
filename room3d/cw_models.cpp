// The model readers: OBJ and MTL text, and 3DS chunks through a reader that checks every read
// against the chunk that holds it. Every count a file gives is checked before it is trusted, and
// a model past the caps of cw_models.h is refused whole rather than built in part.

#include "room3d/cw_models.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace room3d {
namespace {

// Builds a ModelTreeRec, a tree of parts whose faces index shared or per-mesh tables, from OBJ
// text or 3DS bytes, and fills its material list from MTL text. ReadOBJ feeds lines to an
// ObjReader, which gathers faces into a pending mesh and hands it to the current part at a group,
// a material change or the end. Read3DS walks nested chunks the same way, checking a mesh's cross
// references once all of it has been read. Faces hold an index into materialNames, and
// FindMaterial later looks up a material by its name. ReadMTL touches only the materials, so it
// can follow ReadOBJ on the same tree. A failed ReadOBJ or Read3DS leaves an empty tree.
constexpr char kProcessing[] = "Processing object";
constexpr char kTooManyFaceValues[] = "To many face values";
constexpr size_t kLineMax = 511;

// Pairs paramErr with a message; callers test only the code, so a default ModelErrorRec stands for
// success throughout the readers.
ModelErrorRec Refused(char const* text = kProcessing)
{
    return { paramErr, text };
}

void CopyName(char* to, size_t size, std::string_view from)
{
    // The size must be at least 1, as size - 1 would wrap at 0. A longer name is cut: a 20-byte
    // buffer keeps 19 bytes and the terminator.
    size_t const n = std::min(from.size(), size - 1);
    if (n) // An empty name may have no bytes behind it at all.
        std::memcpy(to, from.data(), n);
    to[n] = 0;
}

// Line ends are not blanks here; ForEachLine has already cut the text at them.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Calls line(keyword, arguments) for each non-empty line (its first 511 bytes), leading blanks
// trimmed; the keyword ends at the first blank. A false answer stops the walk.
template<typename Fn>
bool ForEachLine(std::string_view text, Fn&& line)
{
    char const* p = text.data();
    char const* const end = p + text.size();
    while (p < end) {
        char const* eol = p;
        // Either byte ends a line, so a CR LF pair gives one extra empty line, which is skipped
        // below.
        while (eol < end && *eol != '\n' && *eol != '\r')
            ++eol;
        // The cut comes before the trimming, so leading blanks count towards the 511 bytes. The
        // rest of an overlong line is dropped, not read as a line of its own, because p moves on
        // from eol.
        std::string_view s(p, std::min(size_t(eol - p), kLineMax));
        p = eol + 1;
        while (!s.empty() && IsBlank(s.front()))
            s.remove_prefix(1);
        if (s.empty())
            continue;
        size_t k = 0;
        while (k < s.size() && !IsBlank(s[k]))
            ++k;
        std::string_view const keyword = s.substr(0, k);
        // Only the one blank after the keyword is removed. Further blanks stay in front of the
        // arguments, so handlers that take names trim them and ReadFloat skips them.
        std::string_view const arguments = k < s.size() ? s.substr(k + 1) : std::string_view();
        if (!line(keyword, arguments))
            return false;
    }
    return true;
}

// Up to count numbers, as "%f" would read them; the rest stay 0.
void ReadFloats(std::string_view args, float* out, int count)
{
    for (int i = 0; i < count; ++i) {
        out[i] = 0;
        if (!ReadFloat(&args, &out[i]))
            break;
    }
}

// Grows a table by one entry of n floats, within the cap on entries.
bool Append(std::vector<float>* table, float const* values, size_t n)
{
    // The size counts floats, so it is divided by n to get entries. A refusal leaves the table as
    // it was.
    if (table->size() / n >= kModelMaxEntries)
        return false;
    table->insert(table->end(), values, values + n);
    return true;
}

// One index of a face token: 1-based, or negative counting back from the table's end. False for
// 0, a position outside the table, or no number.
bool ResolveIndex(std::string_view digits, size_t count, uint32_t* out)
{
    long long value = 0;
    // The whole token must be a number: from_chars stops at the first other byte, so "12a" fails
    // the ptr test, and an empty token or one too large for a long long fails with ec.
    auto const [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size() || value == 0)
        return false;
    // With 8 entries, "1" gives 0 and "8" gives 7, while "-1" gives 7 and "-8" gives 0. "9" gives
    // 8 and "-9" gives -1, and both are refused by the range test below.
    long long const at = value > 0 ? value - 1 : static_cast<long long>(count) + value;
    if (at < 0 || static_cast<unsigned long long>(at) >= count)
        return false;
    *out = uint32_t(at);
    return true;
}

// Material names as faces keep them: an index each, the same for the same (cut) name.
class MaterialNames {
public:
    // Index 0 is the empty name, which is also the index of faces that were given no material. The
    // tree is kept by reference and must outlive this object.
    explicit MaterialNames(ModelTreeRec* tree)
        : m_tree(*tree)
    {
        if (m_tree.materialNames.empty())
            m_tree.materialNames.emplace_back();
        m_index.emplace("", 0);
    }
    uint32_t Index(std::string_view name)
    {
        // Names that agree in their first 31 bytes therefore share one index.
        name = name.substr(0, 31);
        // The size before the append is the position the new name will take, so the map and the
        // vector stay in step. For a known name emplace changes nothing and the stored index is
        // returned.
        auto const [at, added] = m_index.emplace(std::string(name), uint32_t(m_tree.materialNames.size()));
        if (added)
            m_tree.materialNames.emplace_back(name);
        return at->second;
    }

private:
    ModelTreeRec& m_tree;
    std::unordered_map<std::string, uint32_t> m_index;
};

// Gives a face corners that refer to no texture coordinate or normal. The fourth corner of a
// triangle keeps vertex 0, so code that walks corners must go by the part's primitive.
void NewFace(ModelFaceRec* face, uint32_t material)
{
    face->material = material;
    for (int k = 0; k < 4; ++k) {
        face->v[k] = 0;
        face->t[k] = kModelNone;
        face->n[k] = kModelNone;
    }
}

// ---- OBJ ------------------------------------------------------------------------------------

class ObjReader {
public:
    // Makes the single set of tables that all OBJ parts share, and part 0, the root, which takes
    // the first mesh. m_current starts at 0 to match.
    ObjReader(ModelTreeRec* tree, float scale)
        : m_tree(*tree)
        , m_scale(scale)
        , m_names(tree)
    {
        m_tree.tables.emplace_back();
        m_tree.parts.push_back(NewPart(-1));
    }

    // Room for what the text holds, so the tables are made once rather than grown.
    void Reserve(std::string_view text)
    {
        // The counts are only an estimate from the first two bytes after a newline. An indented
        // line is missed, which costs a later growth of the vector and nothing else.
        size_t v = 0, vt = 0, vn = 0, f = 0;
        // Keeps both text[at] and text[at + 1] within the text.
        for (size_t at = 0; at + 2 < text.size();) {
            char const a = text[at], b = text[at + 1];
            v += a == 'v' && b == ' ';
            vt += a == 'v' && b == 't';
            vn += a == 'v' && b == 'n';
            f += a == 'f' && b == ' ';
            void const* eol = std::memchr(text.data() + at, '\n', text.size() - at);
            if (!eol)
                break;
            at = size_t(static_cast<char const*>(eol) - text.data()) + 1;
        }
        ModelTablesRec& t = m_tree.tables[0];
        // Capped like Append, so the room asked for never exceeds what the tables may hold; the
        // factor turns entries into floats.
        t.vertices.reserve(std::min(v, kModelMaxEntries) * 3);
        t.texCoords.reserve(std::min(vt, kModelMaxEntries) * 2);
        t.normals.reserve(std::min(vn, kModelMaxEntries) * 3);
        m_faces.reserve(std::min(f, kModelMaxEntries));
    }

    ModelErrorRec Line(std::string_view keyword, std::string_view args)
    {
        ModelTablesRec& t = m_tree.tables[0];
        if (keyword == "v") {
            float xyz[3];
            ReadFloats(args, xyz, 3);
            xyz[0] *= m_scale;
            xyz[1] *= m_scale;
            xyz[2] *= m_scale;
            // Scaled past what a float holds, it could be drawn nowhere.
            if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2]))
                return Refused();
            return Append(&t.vertices, xyz, 3) ? ModelErrorRec {} : Refused();
        }
        if (keyword == "vt") {
            float uv[2];
            ReadFloats(args, uv, 2);
            return Append(&t.texCoords, uv, 2) ? ModelErrorRec {} : Refused();
        }
        if (keyword == "vn") {
            float n[3];
            ReadFloats(args, n, 3);
            return Append(&t.normals, n, 3) ? ModelErrorRec {} : Refused();
        }
        if (keyword == "f")
            return Face(args);
        if (keyword == "g")
            return Group(TrimBlanks(args));
        // The new material applies to the faces that follow. If the pending mesh already has faces
        // it is closed and a part named after the material begins; otherwise the pending mesh
        // simply goes on with the new index.
        if (keyword == "usemtl") {
            m_material = m_names.Index(TrimBlanks(args));
            if (!m_faces.empty())
                return Split(m_tree.materialNames[m_material].c_str());
            return {};
        }
        if (keyword == "mtllib") {
            // The first library with a non-empty name is kept and later ones are ignored.
            if (m_tree.materialLibrary.empty())
                m_tree.materialLibrary = std::string(TrimBlanks(args));
            return {};
        }
        // Unknown keywords, comments among them, are accepted and skipped.
        return {};
    }

    // Must run once after the last line, since the last mesh is still pending until then. A second
    // call would replace that part's faces with an empty list.
    void Finish() { Flush(); }

private:
    ModelPartRec NewPart(int32_t parent)
    {
        ModelPartRec part {};
        part.parent = parent;
        part.tables = 0;
        return part;
    }

    // The reference points into the parts vector, so it must not be used after Adopt has appended
    // to it; callers keep indices across that call.
    ModelPartRec& Part() { return m_tree.parts[size_t(m_current)]; }

    // The mesh so far goes to the current part; the next faces start a new mesh.
    void Flush()
    {
        ModelPartRec& part = Part();
        // Copies as many bytes as part.name has, so that field must not be larger than m_meshName.
        std::memcpy(part.name, m_meshName, sizeof part.name);
        part.primitive = m_primitive;
        part.faces = std::move(m_faces);
        // A moved-from vector has no promised content, so it is cleared before new faces are
        // added.
        m_faces.clear();
        m_primitive = 0;
    }

    // A new part, last child of parent, becomes the current one.
    ModelErrorRec Adopt(int32_t parent)
    {
        if (m_tree.parts.size() >= kModelMaxParts)
            return Refused();
        m_tree.parts.push_back(NewPart(parent));
        int32_t const index = int32_t(m_tree.parts.size() - 1);
        // The parent is looked up by index after the append, because growing the vector may have
        // moved the parts.
        m_tree.parts[size_t(parent)].children.push_back(index);
        m_current = index;
        return {};
    }

    // Closes the pending mesh and starts another within the same group. The first split becomes a
    // child of the group's part; later ones become its siblings. If part 0 holds the group, a
    // first material change makes part 1 under 0, and the next makes part 2 under 0 as well, not
    // under 1.
    ModelErrorRec Split(char const* name)
    {
        Flush();
        int32_t const parent = Part().parent;
        if (ModelErrorRec e = Adopt(m_split && parent >= 0 ? parent : m_current); e.code)
            return e;
        CopyName(m_meshName, sizeof m_meshName, name);
        m_split = true;
        return {};
    }

    // Starts a group beside the previous one. After a split the current part is a child of the
    // group's part, so the walk first climbs back to it. For example, if part 4 was split off part
    // 3, itself a child of 0, the new group becomes a child of 0. The root has no parent, so from
    // there the group becomes the root's own child.
    ModelErrorRec Group(std::string_view name)
    {
        // While the pending mesh has no name, the line only names it, and faces gathered so far
        // stay in it.
        if (m_meshName[0]) {
            Flush();
            if (m_split && Part().parent >= 0) {
                m_current = Part().parent;
                m_split = false;
            }
            int32_t const parent = Part().parent;
            if (ModelErrorRec e = Adopt(parent >= 0 ? parent : m_current); e.code)
                return e;
        }
        // Set after Flush, which still needs the old name for the part being closed.
        CopyName(m_meshName, sizeof m_meshName, name);
        return {};
    }

    // Splits the arguments into three or four corner tokens, resolves them against the tables and
    // appends the face only when every corner is good.
    ModelErrorRec Face(std::string_view args)
    {
        std::string_view tokens[4];
        int count = 0;
        size_t at = 0;
        while (true) {
            while (at < args.size() && IsBlank(args[at]))
                ++at;
            if (at >= args.size())
                break;
            size_t end = at;
            while (end < args.size() && !IsBlank(args[end]))
                ++end;
            // Tested when a fifth token is found, before it would be written past the array.
            if (count == 4)
                return Refused(kTooManyFaceValues);
            tokens[count++] = args.substr(at, end - at);
            at = end;
        }
        if (count < 3)
            return Refused();
        if (m_faces.size() >= kModelMaxEntries || m_faceTotal >= kModelMaxEntries)
            return Refused();
        uint16_t const primitive = count == 4 ? kModelQuads : kModelTriangles;
        // A part has one primitive for all its faces, so a triangle after quads, or the reverse,
        // closes the mesh and goes on in a new part without a name.
        if (m_primitive && m_primitive != primitive && !m_faces.empty()) {
            if (ModelErrorRec e = Split(""); e.code)
                return e;
        }
        // Set after the split, because Flush puts m_primitive back to 0.
        m_primitive = primitive;
        ModelTablesRec const& t = m_tree.tables[0];
        ModelFaceRec face;
        NewFace(&face, m_material);
        for (int k = 0; k < count; ++k) {
            std::string_view token = tokens[k];
            // Corner forms: "7" is a vertex alone, "7/3" adds a texture coordinate, "7//2" a
            // normal, and "7/3/2" both. An index left out keeps kModelNone from NewFace.
            size_t const slash = token.find('/');
            // The limit is the table's size at this line, so a face can refer only to entries that
            // come before it in the text, and negative indices count back from that point.
            if (!ResolveIndex(token.substr(0, slash), t.vertices.size() / 3, &face.v[k]))
                return Refused();
            if (slash == std::string_view::npos)
                continue;
            std::string_view rest = token.substr(slash + 1);
            size_t const slash2 = rest.find('/');
            std::string_view const vt = rest.substr(0, slash2);
            if (!vt.empty() && !ResolveIndex(vt, t.texCoords.size() / 2, &face.t[k]))
                return Refused();
            if (slash2 == std::string_view::npos)
                continue;
            // Unlike the texture coordinate, the normal may not be empty once its slash is there:
            // "7/3/" is refused.
            if (!ResolveIndex(rest.substr(slash2 + 1), t.normals.size() / 3, &face.n[k]))
                return Refused();
        }
        m_faces.push_back(face);
        ++m_faceTotal;
        return {};
    }

    ModelTreeRec& m_tree;
    float m_scale;
    int32_t m_current = 0;
    // True while the current part was made by Split; it decides whether the next part is its child
    // or its sibling.
    bool m_split = false;
    char m_meshName[20] {};
    MaterialNames m_names;
    uint32_t m_material = 0;
    // 0 while the pending mesh has had no face.
    uint16_t m_primitive = 0;
    // Counts faces over all parts, while m_faces starts again with each mesh, so splitting a model
    // does not get round the cap.
    size_t m_faceTotal = 0;
    std::vector<ModelFaceRec> m_faces;
};

// ---- 3DS ------------------------------------------------------------------------------------

// Reads little-endian values within [at, end); every read past end fails.
class ChunkReader {
public:
    // Requires at <= end <= bytes.size(); the reads subtract m_at from m_end unsigned, and a start
    // past the end would wrap to a huge remainder.
    ChunkReader(std::string_view bytes, size_t at, size_t end)
        : m_bytes(bytes)
        , m_at(at)
        , m_end(end)
    {
    }
    bool U16(uint16_t* v)
    {
        if (m_end - m_at < 2)
            return false;
        auto const* p = reinterpret_cast<uint8_t const*>(m_bytes.data() + m_at);
        *v = uint16_t(p[0] | p[1] << 8);
        m_at += 2;
        return true;
    }
    bool U32(uint32_t* v)
    {
        if (m_end - m_at < 4)
            return false;
        // Read byte by byte, so neither the alignment of the data nor the byte order of the
        // machine matters.
        auto const* p = reinterpret_cast<uint8_t const*>(m_bytes.data() + m_at);
        *v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        m_at += 4;
        return true;
    }
    // A float of the file; one that is not finite reads as 0.
    bool F32(float* v)
    {
        uint32_t bits;
        if (!U32(&bits))
            return false;
        std::memcpy(v, &bits, 4);
        if (!std::isfinite(*v))
            *v = 0;
        return true;
    }
    bool U8(uint8_t* v)
    {
        if (m_at >= m_end)
            return false;
        *v = uint8_t(m_bytes[m_at++]);
        return true;
    }
    // A C string that ends within the chunk.
    bool CString(std::string_view* s)
    {
        // The search is cut at m_end, so a terminator that belongs to a later chunk is not
        // accepted. The name is a view into the file's bytes, not a copy.
        size_t const nul = m_bytes.substr(0, m_end).find('\0', m_at);
        if (nul == std::string_view::npos)
            return false;
        *s = m_bytes.substr(m_at, nul - m_at);
        m_at = nul + 1;
        return true;
    }
    // True when count records of size bytes are left.
    bool Has(size_t count, size_t size) const { return (m_end - m_at) / size >= count; }
    // Lets Read go on with the nested chunks that follow a chunk's own leading data.
    size_t At() const { return m_at; }

private:
    std::string_view m_bytes;
    size_t m_at;
    size_t m_end;
};

// A material and the faces it covers, as positions in the current mesh's m_faces. It is applied in
// Close, when the number of faces is final.
struct FaceGroupRec {
    uint32_t material;
    std::vector<uint16_t> faces;
};

class Reader3DS {
public:
    // The tables must exist before NewPart, which gives a part the last set in the list.
    Reader3DS(ModelTreeRec* tree, float scale)
        : m_tree(*tree)
        , m_scale(scale)
        , m_names(tree)
    {
        m_tree.tables.emplace_back();
        m_tree.parts.push_back(NewPart(-1));
    }

    // Walks the chunks without recursion, using a stack of end offsets. A container's own chunks
    // are entered; any other chunk is read through a reader limited to its body and then stepped
    // over by its length, so unknown ids and unread trailing bytes are harmless to the walk.
    ModelErrorRec Read(std::string_view bytes)
    {
        // Ends of the chunks entered; the walk goes on within the innermost.
        std::vector<size_t> ends { bytes.size() };
        size_t at = 0;
        while (true) {
            // Several chunks may end at the same offset, so all that are finished are popped
            // together.
            while (!ends.empty() && at >= ends.back())
                ends.pop_back();
            if (ends.empty())
                break;
            size_t const end = ends.back();
            ChunkReader header(bytes, at, end);
            uint16_t id;
            uint32_t length;
            // The length counts the 6-byte header. Below 6 the walk would not get past the header,
            // and above end - at the chunk would stick out of the one that holds it.
            if (!header.U16(&id) || !header.U32(&length) || length < 6 || length > end - at)
                return Refused();
            // A chunk at 100 with length 20 has its body at 106 and ends at 120.
            size_t const body = at + 6, chunkEnd = at + length;
            ChunkReader r(bytes, body, chunkEnd);
            size_t enter = 0; // Where the walk goes on inside this chunk; 0: after it.
            switch (id) {
            case 0x4D4D:
            case 0x4100:
            case 0xA010:
            case 0xA020:
            case 0xA030:
            case 0xA200:
            case 0xA210:
            case 0xA230:
            case 0x3D3D:
                // m_parent tells the colour and map name chunks what they belong to. It keeps the
                // last id entered here, which is why 0xA230 is listed though nothing reads it: a
                // map name inside it must not be taken for one of 0xA200 or 0xA210.
                if (id != 0x4D4D)
                    m_parent = id;
                enter = body;
                break;
            case 0xAFFF:
                if (m_tree.materials.size() >= kModelMaxMaterials)
                    return Refused();
                // Starts with default colours; the chunks nested in it then fill materials.back().
                m_tree.materials.push_back(ModelMaterialRec { {}, { 0.4f, 0.4f, 0.4f }, { 0.8f, 0.8f, 0.8f },
                    { 0, 0, 0 }, 0, 1, {}, {}, nullptr });
                enter = body;
                break;
            case 0x0100:
                // Affects only vertices read after it, as Vertices scales them at once.
                if (!r.F32(&m_masterScale))
                    return Refused();
                break;
            case 0x4000: {
                std::string_view name;
                if (!r.CString(&name))
                    return Refused();
                // The first named mesh uses the root part made by the constructor. Later ones
                // close the mesh before them and move on to a new part.
                if (m_meshName[0]) {
                    if (ModelErrorRec e = Close(); e.code)
                        return e;
                    if (ModelErrorRec e = Next(); e.code)
                        return e;
                }
                CopyName(m_meshName, sizeof m_meshName, name);
                enter = r.At();
                break;
            }
            case 0x4110:
                if (ModelErrorRec e = Vertices(r); e.code)
                    return e;
                break;
            case 0x4120:
                if (ModelErrorRec e = Faces(r); e.code)
                    return e;
                // Face group chunks are nested behind the face records, so the walk goes on from
                // where Faces stopped.
                enter = r.At();
                break;
            case 0x4130:
                if (ModelErrorRec e = Group(r); e.code)
                    return e;
                break;
            case 0x4140:
                if (ModelErrorRec e = TexCoords(r); e.code)
                    return e;
                break;
            case 0xA000: {
                std::string_view name;
                if (!r.CString(&name))
                    return Refused();
                if (!m_tree.materials.empty())
                    CopyName(m_tree.materials.back().name, sizeof m_tree.materials.back().name, name);
                break;
            }
            case 0x0010:
            case 0x0011:
            case 0x0012:
                if (ModelErrorRec e = Colour(r, id != 0x0010); e.code)
                    return e;
                break;
            case 0xA300: {
                std::string_view name;
                if (!r.CString(&name))
                    return Refused();
                if (!m_tree.materials.empty() && (m_parent == 0xA200 || m_parent == 0xA210)) {
                    ModelMaterialRec& m = m_tree.materials.back();
                    // The copy below uses textureMap's size for either field, so alphaMap must not
                    // be the smaller one.
                    char* to = m_parent == 0xA200 ? m.textureMap : m.alphaMap;
                    CopyName(to, sizeof m.textureMap, name);
                }
                break;
            }
            default:
                break;
            }
            if (enter) {
                // The stack also holds the end of the whole input, so this allows exactly
                // kModelMaxDepth chunks to be open inside one another.
                if (ends.size() > size_t(kModelMaxDepth))
                    return Refused();
                ends.push_back(chunkEnd);
                at = enter;
            } else {
                at = chunkEnd;
            }
        }
        // The last mesh has no successor to close it. Empty input also comes here and gives a root
        // part without faces.
        return Close();
    }

private:
    ModelPartRec NewPart(int32_t parent)
    {
        ModelPartRec part {};
        part.parent = parent;
        part.primitive = kModelTriangles;
        part.tables = uint32_t(m_tree.tables.size() - 1);
        return part;
    }

    ModelPartRec& Part() { return m_tree.parts[size_t(m_current)]; }
    // Valid only until Next appends another set of tables.
    ModelTablesRec& Tables() { return m_tree.tables[Part().tables]; }

    // The mesh read so far is checked and becomes the current part's.
    ModelErrorRec Close()
    {
        ModelPartRec& part = Part();
        ModelTablesRec& t = Tables();
        std::memcpy(part.name, m_meshName, sizeof part.name);
        size_t const vertices = t.vertices.size() / 3;
        for (FaceGroupRec const& g : m_groups) {
            // When two groups list the same face, the later group wins. Faces in no group keep
            // material 0.
            for (uint16_t f : g.faces) {
                if (f >= m_faces.size())
                    return Refused();
                m_faces[f].material = g.material;
            }
        }
        m_groups.clear();
        // Texture coordinates go with the vertices, one each, or not at all.
        bool const mapped = t.texCoords.size() / 2 >= vertices;
        if (!mapped)
            t.texCoords.clear();
        // Vertex indices can be checked only now, since the chunks of a mesh may come in any
        // order. With 8 vertices and 8 or more coordinate pairs, a corner at vertex 5 also uses
        // pair 5; with 6 pairs the mesh loses its mapping altogether.
        for (ModelFaceRec& f : m_faces) {
            for (int k = 0; k < 3; ++k) {
                if (f.v[k] >= vertices)
                    return Refused();
                f.t[k] = mapped ? f.v[k] : kModelNone;
            }
        }
        part.faces = std::move(m_faces);
        m_faces.clear();
        return {};
    }

    // A new part with tables of its own: the next sibling when the current part has a parent,
    // else the first child. Either way it is its parent's last child, as the current part was.
    ModelErrorRec Next()
    {
        if (m_tree.parts.size() >= kModelMaxParts)
            return Refused();
        // Taken as an index before the append below, which may move the parts.
        int32_t const parent = Part().parent >= 0 ? Part().parent : m_current;
        m_tree.tables.emplace_back();
        m_tree.parts.push_back(NewPart(parent));
        int32_t const index = int32_t(m_tree.parts.size() - 1);
        m_tree.parts[size_t(parent)].children.push_back(index);
        m_current = index;
        return {};
    }

    ModelErrorRec Vertices(ChunkReader& r)
    {
        uint16_t n;
        if (!r.U16(&n) || !r.Has(n, 12))
            return Refused();
        ModelTablesRec& t = Tables();
        // The first test limits one mesh's table, the second the sum over the file; both run
        // before anything is stored.
        if (t.vertices.size() / 3 + n > kModelMaxEntries || (m_vertexTotal += n) > kModelMaxEntries)
            return Refused();
        // With both scales at 1, a coordinate of 250 in the file becomes about 2.5.
        float const k = m_masterScale * 0.01f * m_scale;
        for (uint16_t i = 0; i < n; ++i) {
            float x = 0, y = 0, z = 0;
            (void)r.F32(&x); // Checked above: the records are all there.
            (void)r.F32(&y);
            (void)r.F32(&z);
            // The second and third axes change places, so (100, 200, 300) becomes about (1, 3, 2)
            // at scale 1. That mirrors the mesh, and Faces makes up for it by reversing the
            // corners.
            float const xzy[3] = { x * k, z * k, y * k };
            if (!std::isfinite(xzy[0]) || !std::isfinite(xzy[1]) || !std::isfinite(xzy[2]))
                return Refused(); // Scaled past what a float holds.
            t.vertices.insert(t.vertices.end(), xzy, xzy + 3);
        }
        return {};
    }

    ModelErrorRec Faces(ChunkReader& r)
    {
        uint16_t n;
        if (!r.U16(&n) || !r.Has(n, 8))
            return Refused();
        if (m_faces.size() + n > kModelMaxEntries || (m_faceTotal += n) > kModelMaxEntries)
            return Refused();
        for (uint16_t i = 0; i < n; ++i) {
            uint16_t a = 0, b = 0, c = 0, flags = 0;
            (void)r.U16(&a); // Checked above.
            (void)r.U16(&b);
            (void)r.U16(&c);
            (void)r.U16(&flags);
            ModelFaceRec face;
            NewFace(&face, 0);
            // The corners are stored in reverse, because swapping two axes in Vertices turns the
            // winding round; without this front faces would become back faces. The flags are read
            // only to get to the next record.
            face.v[0] = c;
            face.v[1] = b;
            face.v[2] = a;
            m_faces.push_back(face);
        }
        return {};
    }

    ModelErrorRec Group(ChunkReader& r)
    {
        std::string_view name;
        uint16_t n;
        if (!r.CString(&name) || !r.U16(&n) || !r.Has(n, 2))
            return Refused();
        FaceGroupRec g {};
        // A name not seen before gets an index even if no material of that name exists in the
        // tree.
        g.material = m_names.Index(name);
        g.faces.resize(n);
        for (uint16_t& f : g.faces)
            (void)r.U16(&f); // Checked above.
        m_groups.push_back(std::move(g));
        return {};
    }

    ModelErrorRec TexCoords(ChunkReader& r)
    {
        // The number of pairs need not match the vertices here; Close compares them when the mesh
        // is complete.
        uint16_t n;
        if (!r.U16(&n) || !r.Has(n, 8))
            return Refused();
        ModelTablesRec& t = Tables();
        if (t.texCoords.size() / 2 + n > kModelMaxEntries || (m_texCoordTotal += n) > kModelMaxEntries)
            return Refused();
        for (uint16_t i = 0; i < n; ++i) {
            float uv[2] = { 0, 0 };
            (void)r.F32(&uv[0]); // Checked above.
            (void)r.F32(&uv[1]);
            t.texCoords.insert(t.texCoords.end(), uv, uv + 2);
        }
        return {};
    }

    ModelErrorRec Colour(ChunkReader& r, bool bytes)
    {
        float rgb[3];
        for (float& c : rgb) {
            if (bytes) {
                uint8_t b;
                if (!r.U8(&b))
                    return Refused();
                // Divides by 256, so 128 gives 0.5 and 255 gives about 0.996; a byte never reaches
                // 1.
                c = float(b) / 256.0f;
            } else if (!r.F32(&c)) {
                return Refused();
            }
        }
        // The values have been read and checked by now; with no material to take them they are
        // dropped.
        if (m_tree.materials.empty())
            return {};
        ModelMaterialRec& m = m_tree.materials.back();
        // A colour inside any other container finds no target and is ignored.
        float* to = m_parent == 0xA010 ? m.ambient : m_parent == 0xA020 ? m.diffuse : m_parent == 0xA030 ? m.specular : nullptr;
        if (to)
            std::copy(rgb, rgb + 3, to);
        return {};
    }

    ModelTreeRec& m_tree;
    float m_scale;
    MaterialNames m_names;
    float m_masterScale = 1;
    uint16_t m_parent = 0;
    int32_t m_current = 0;
    char m_meshName[20] {};
    std::vector<ModelFaceRec> m_faces;
    std::vector<FaceGroupRec> m_groups;
    // Totals over all meshes of the file, needed because each mesh has tables of its own.
    size_t m_vertexTotal = 0, m_faceTotal = 0, m_texCoordTotal = 0;
};

// A map name as the world writes it: folders may be parted by ":", a full URL keeps its own.
void MapName(char* to, size_t size, std::string_view args)
{
    CopyName(to, size, TrimBlanks(args));
    // Compared after trimming and cutting, and case matters. Any other name is rewritten, so
    // "maps:wall:a.jpg" becomes "maps/wall/a.jpg".
    if (std::strncmp(to, "http://", 7) == 0)
        return;
    for (char* c = to; *c; ++c) {
        if (*c == ':')
            *c = '/';
    }
}

ModelErrorRec Emptied(ModelTreeRec* tree, ModelErrorRec e)
{
    *tree = ModelTreeRec {};
    return e;
}

}

// Reads one number and moves the text past it, so repeated calls read a list. On failure neither
// the text nor the output is changed.
bool ReadFloat(std::string_view* text, float* out)
{
    std::string_view s = *text;
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    // from_chars does not accept a leading plus sign.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    float value = 0;
    auto const [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The digits still count as read: "1e99 2" gives 0 and then 2, rather than ending the list.
    if (ec == std::errc::result_out_of_range) {
        value = 0; // Past what a float holds: no usable number, as one that is not finite.
    } else if (ec != std::errc()) {
        return false;
    }
    *out = std::isfinite(value) ? value : 0;
    // Measured from the original start, so the skipped blanks and plus sign are removed along with
    // the digits.
    text->remove_prefix(size_t(ptr - text->data()));
    return true;
}

// Tests for the id 0x4D4D that opens the outermost chunk. Only two bytes are looked at, so Read3DS
// may still refuse the data.
bool Is3DS(std::string_view bytes)
{
    return bytes.size() >= 2 && uint8_t(bytes[0]) == 0x4D && uint8_t(bytes[1]) == 0x4D;
}

ModelErrorRec ReadOBJ(std::string_view text, float scale, ModelTreeRec* tree)
{
    *tree = ModelTreeRec {};
    if (text.size() > kModelMaxFileBytes)
        return Refused();
    ObjReader reader(tree, scale);
    reader.Reserve(text);
    ModelErrorRec error;
    // The walk's own answer is not needed: the lambda stops it at the first failing line and keeps
    // the reason in error.
    ForEachLine(text, [&](std::string_view keyword, std::string_view args) {
        error = reader.Line(keyword, args);
        return error.code == noErr;
    });
    if (error.code)
        return Emptied(tree, error);
    reader.Finish();
    return {};
}

ModelErrorRec ReadMTL(std::string_view text, ModelTreeRec* tree)
{
    tree->materials.clear();
    if (text.size() > kModelMaxFileBytes)
        return Refused();
    ModelErrorRec error;
    ForEachLine(text, [&](std::string_view keyword, std::string_view args) {
        auto& list = tree->materials;
        if (keyword == "newmtl") {
            // Tested before the append, so the list never grows past the cap.
            if (list.size() >= kModelMaxMaterials) {
                error = Refused();
                return false;
            }
            ModelMaterialRec m { {}, { 0.8f, 0.8f, 0.8f }, { 0.8f, 0.8f, 0.8f }, { 0, 0, 0 }, 0, 1, {}, {}, nullptr };
            CopyName(m.name, sizeof m.name, TrimBlanks(args));
            list.push_back(m);
            return true;
        }
        // Everything else belongs to a material, and there is none before the first.
        if (list.empty())
            return true;
        // Properties go to the most recent newmtl. The reference is taken anew for each line, as a
        // later append may move the list.
        ModelMaterialRec& m = list.back();
        if (keyword == "d") {
            ReadFloats(args, &m.d, 1);
        } else if (keyword == "Ns") {
            ReadFloats(args, &m.shininess, 1);
            // The file's value is taken as a fraction of 128: 0.5 becomes 64, and anything from 1
            // up becomes 128.
            m.shininess = std::clamp(m.shininess * 128.0f, 0.0f, 128.0f);
        } else if (keyword == "Ka") {
            ReadFloats(args, m.ambient, 3);
        } else if (keyword == "Kd") {
            ReadFloats(args, m.diffuse, 3);
        } else if (keyword == "Ks") {
            ReadFloats(args, m.specular, 3);
        } else if (keyword == "map_Kd") {
            MapName(m.textureMap, sizeof m.textureMap, args);
            // Uses the diffuse colour as it stands at this line, so the order in the file matters:
            // Kd 0.5 before the map gives an ambient of 0.4, a later Kd leaves that as it is, and
            // a later Ka replaces it.
            for (int i = 0; i < 3; ++i)
                m.ambient[i] = 0.8f * m.diffuse[i];
        } else if (keyword == "map_d" || keyword == "map_D" || keyword == "map_opacity") {
            MapName(m.alphaMap, sizeof m.alphaMap, args);
        }
        return true;
    });
    // All or nothing: materials read before the failing line are dropped too, while parts and
    // tables stay.
    if (error.code)
        tree->materials.clear();
    return error;
}

ModelErrorRec Read3DS(std::string_view bytes, float scale, ModelTreeRec* tree)
{
    *tree = ModelTreeRec {};
    if (bytes.size() > kModelMaxFileBytes)
        return Refused();
    Reader3DS reader(tree, scale);
    if (ModelErrorRec e = reader.Read(bytes); e.code)
        return Emptied(tree, e);
    return {};
}

ModelMaterialRec const* FindMaterial(ModelTreeRec const& tree, char const* name)
{
    // Searched from the back, so of two materials with the same name the later definition is
    // found. The pointer leads into tree.materials and is good only while that list is unchanged.
    for (auto m = tree.materials.rbegin(); m != tree.materials.rend(); ++m) {
        if (std::strcmp(m->name, name) == 0)
            return &*m;
    }
    return nullptr;
}

// Bounds the part's own faces, not those of its children. With no faces it answers false and
// leaves the box untouched.
bool PartBox(ModelTreeRec const& tree, ModelPartRec const& part, ModelBoxRec* box)
{
    if (part.faces.empty())
        return false;
    std::vector<float> const& v = tree.tables[part.tables].vertices;
    // A triangle's unused fourth corner is vertex 0, which would wrongly stretch the box if it
    // were counted.
    int const corners = part.primitive == kModelQuads ? 4 : 3;
    ModelBoxRec b;
    bool first = true;
    for (ModelFaceRec const& f : part.faces) {
        for (int k = 0; k < corners; ++k) {
            // No range check here: the face indices must lie within the part's table, as the
            // readers have made sure.
            float const* p = &v[size_t(f.v[k]) * 3];
            for (int i = 0; i < 3; ++i) {
                // The first corner sets both limits; starting from zeros would pull the origin
                // into the box of a part that lies away from it.
                b.min[i] = first ? p[i] : std::min(b.min[i], p[i]);
                b.max[i] = first ? p[i] : std::max(b.max[i], p[i]);
            }
            first = false;
        }
    }
    *box = b;
    return true;
}

}
