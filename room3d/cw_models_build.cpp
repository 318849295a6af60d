// Models fetched, parked while their material library comes, and compiled into display lists.
//
// A request is found by its id, never by an address the cache carries: a completion after the
// room changed (the window's room generation moved on) or after the window closed finds nothing
// to fill. The GL work runs under the window's GL lock with the window's context current.

#include "room3d/cw_models_load.h"

#include "chat/cw_object.h"
#include "chat/cw_room.h"
#include "chat/cw_room3d.h"
#include "chat/cw_window.h"
#include "net/ca_cache.h"
#include "platform/event/event.h"
#include "platform/gl/agl.h"
#include "platform/memory/memory.h"
#include "platform/thread/thread.h"
#include "room3d/cw_obj.h"

#include <GL/gl.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t kModelURLMax = 511;
constexpr OSErr kCaAlreadyQueued = -3215; // The cache counts it a success: the request stands.
constexpr uintptr_t kLibraryBit = 1;      // In the refcon: the delivery is the material library.

struct ModelRequestRec {
    uint32_t id;
    CwInfoHdl record;
    WindowRef window;
    uint32_t generation;
    CwObjRec* object;
    bool handled;
    bool libraryHandled;
    bool built;
    bool parked;       // The tree waits for its library.
    uint32_t deadline; // Tick at which a parked tree is built without its library.
    room3d::ModelTreeRec tree;
};

std::list<ModelRequestRec> g_requests;
uint32_t g_requestSerial = 0;

// The cache calls only the first request for a file being downloaded: another one (a second
// object of the same model, or of the same library, in a second window or asked for later) is
// refused with kErrCacheNoFileYet. Such a request waits here for that transfer: when it is one of
// ours it is asked again as soon as the transfer ends (handed the file at once, or told its
// failure, with no second transfer); otherwise it is asked again now and then.
struct WaitRec {
    std::string url;
    uintptr_t refcon;
    uint32_t retryAt; // Tick.
};
std::vector<WaitRec> g_waiting;
constexpr uint32_t kRetryTicks = 30;
// The file each of our cache requests waits for, by refcon, until its final delivery.
std::unordered_map<uintptr_t, std::string> g_transfers;
// The texture holds of each model's object, for its materials.
std::unordered_multimap<CwObjRec const*, CwTextureRec*> g_holds;

// The request while its window is open and its room is the one it was made in, else null (and
// the request is dropped).
ModelRequestRec* cwLiveRequest(uint32_t id)
{
    for (auto r = g_requests.begin(); r != g_requests.end(); ++r) {
        if (r->id != id)
            continue;
        for (Handle h = gCwFirstWin; h; h = (*reinterpret_cast<CwInfoHdl>(h))->nextWindow) {
            auto record = reinterpret_cast<CwInfoHdl>(h);
            if (record == r->record && (*record)->window == r->window && (*record)->roomGeneration == r->generation)
                return &*r;
        }
        g_requests.erase(r);
        return nullptr;
    }
    return nullptr;
}

void cwDrop(ModelRequestRec* request)
{
    g_requests.remove_if([&](ModelRequestRec const& r) { return &r == request; });
}

// Reads the open file whole and closes it. noErr with the bytes; an empty file gives no bytes.
OSErr cwReadModelFile(CaRef ref, std::string* bytes)
{
    uint32_t const size = CaGetFileSize(ref);
    OSErr err = noErr;
    if (size > room3d::kModelMaxFileBytes) {
        err = paramErr;
    } else if (size) {
        bytes->resize(size);
        int32_t length = int32_t(size);
        err = CaRead(ref, bytes->data(), &length);
        if (err == eofErr)
            err = noErr;
        bytes->resize(size_t(std::max(length, 0)));
    }
    CaClose(ref);
    return err;
}

void cwLogDownload(WindowRef window, char const* withMessage, char const* plain, char const* message, int32_t error)
{
    if (message) {
        char line[512];
        std::snprintf(line, sizeof line, withMessage, message);
        CwLogError(window, line, error);
    } else {
        CwLogError(window, plain, error);
    }
}

// Frees what an earlier delivery built into the object: its sub-objects, list and holds.
void cwUnbuild(CwObjRec* object)
{
    CwObjRec* first = object->firstChild;
    object->firstChild = object->lastChild = nullptr;
    chat::FreeObjectTree(first);
    if (object->displayList)
        glDeleteLists(object->displayList, 1);
    object->displayList = 0;
    room3d::ReleaseModelHolds(object);
}

// Builds the request's tree into its object with the window's context current, and lets the
// view show it.
void cwBuild(ModelRequestRec* request)
{
    CwInfoHdl record = request->record;
    CwObjRec* object = request->object;
    object->materialPending = 0;
    request->parked = false;
    {
        platform::SemaphoreLock lock((*record)->glMutex);
        AGLContext const previous = aglGetCurrentContext();
        auto context = static_cast<AGLContext>((*record)->glContext);
        if (context ? aglSetCurrentContext(context) : platform::GlMakeRootCurrent()) {
            if (request->built)
                cwUnbuild(object);
            room3d::BuildModel(record, request->tree, object);
            request->built = true;
            (void)aglSetCurrentContext(previous); // Ignored: it was current before.
        }
    }
    request->tree = room3d::ModelTreeRec {};
    chat::WantFrame3D(record);
}

void cwMaterialValues(room3d::ModelMaterialRec const& m)
{
    float const d = m.d;
    float const specular[4] = { m.specular[0], m.specular[1], m.specular[2], d };
    float const diffuse[4] = { m.diffuse[0], m.diffuse[1], m.diffuse[2], d };
    bool const noAmbient = m.ambient[0] == 0 && m.ambient[1] == 0 && m.ambient[2] == 0;
    float const ambient[4] = { noAmbient ? 0.7f * m.diffuse[0] : m.ambient[0],
        noAmbient ? 0.7f * m.diffuse[1] : m.ambient[1], noAmbient ? 0.7f * m.diffuse[2] : m.ambient[2], d };
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, m.shininess);
}

// Into the list being compiled: the material a face names, or the grey default.
void cwApplyMaterial(room3d::ModelMaterialRec const* m, CwObjRec* object)
{
    if (m && m->texture && m->texture->glName) {
        if (m->texture->hasAlpha || m->d != 1)
            object->transparent = 1;
        glBindTexture(GL_TEXTURE_2D, m->texture->glName);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        cwMaterialValues(*m);
        glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
        glColor4f(m->diffuse[0], m->diffuse[1], m->diffuse[2], m->d);
    } else if (m) {
        glBindTexture(GL_TEXTURE_2D, 0);
        if (m->d != 1)
            object->transparent = 1;
        cwMaterialValues(*m);
        glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SINGLE_COLOR);
        glColor4f(m->diffuse[0], m->diffuse[1], m->diffuse[2], m->d);
    } else {
        float const specular[4] = { 0.5f, 0.5f, 0.5f, 1 }, ambient[4] = { 0.3f, 0.3f, 0.3f, 1 };
        glBindTexture(GL_TEXTURE_2D, 0);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, specular);
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 0);
        glColor4f(0.5f, 0.5f, 0.5f, 1);
    }
}

CwObjRec* cwNewChild(CwObjRec* parent)
{
    auto* o = reinterpret_cast<CwObjRec*>(NewPtrClear(Size(sizeof(CwObjRec))));
    if (!o)
        return nullptr;
    o->position = parent->position;
    o->scale = parent->scale;
    o->parent = parent;
    o->previous = parent->lastChild;
    if (parent->lastChild)
        parent->lastChild->next = o;
    else
        parent->firstChild = o;
    parent->lastChild = o;
    return o;
}

}

void cwObj_buildPolylist(CwInfoHdl record, room3d::ModelTreeRec& tree, room3d::ModelPartRec const& part,
    CwObjRec* object)
{
    using namespace room3d;
    // The materials' textures, once for the tree; the model's object (the root) holds them.
    CwObjRec* root = object;
    while (root->parent)
        root = root->parent;
    for (ModelMaterialRec& m : tree.materials) {
        if (m.texture || !m.textureMap[0])
            continue; // An alpha map alone has no picture to cut.
        CwTextureRec* t = nullptr;
        if (cwObj_LoadTextureURL(record, m.textureMap, m.alphaMap[0] ? m.alphaMap : nullptr, &t) != noErr || !t)
            continue;
        if (m.alphaMap[0])
            t->hasAlpha = 1;
        // The list binds the name now; the picture fills it when it comes.
        if (!t->glName)
            glGenTextures(1, &t->glName);
        m.texture = t;
        g_holds.emplace(root, t);
    }
    std::memcpy(object->name, part.name, sizeof part.name);
    ModelBoxRec box;
    if (!PartBox(tree, part, &box))
        return; // No faces: no list, and the box stays as it was.
    ModelTablesRec const& t = tree.tables[part.tables];
    bool const normals = !t.normals.empty();
    bool const texCoords = !t.texCoords.empty();
    int const corners = part.primitive == kModelQuads ? 4 : 3;
    GLenum const mode = part.primitive == kModelQuads ? GL_QUADS : GL_TRIANGLES;
    GLuint const list = glGenLists(1);
    if (!list)
        return;
    glNewList(list, GL_COMPILE);
    glBegin(mode);
    uint32_t current = 0;
    float const* v = t.vertices.data();
    for (ModelFaceRec const& f : part.faces) {
        if (f.material != 0 && f.material != current) {
            glEnd();
            current = f.material;
            cwApplyMaterial(FindMaterial(tree, FaceMaterial(tree, f)), object);
            glBegin(mode);
        }
        CwVectorRec faceNormal { 0, 0, 0 };
        bool const computed = !normals || f.n[0] == kModelNone || f.n[1] == kModelNone || f.n[2] == kModelNone
            || (corners == 4 && f.n[3] == kModelNone);
        if (computed) {
            auto at = [&](uint32_t i) { return CwVectorRec { v[i * 3], v[i * 3 + 1], v[i * 3 + 2] }; };
            CwObj_Normal(at(f.v[0]), at(f.v[1]), at(f.v[2]), &faceNormal);
            glNormal3f(faceNormal.x, faceNormal.y, faceNormal.z);
        }
        for (int k = 0; k < corners; ++k) {
            if (normals && f.n[k] != kModelNone) {
                float const* n = &t.normals[size_t(f.n[k]) * 3];
                glNormal3f(n[0], n[1], n[2]);
            } else if (normals && k > 0) {
                glNormal3f(faceNormal.x, faceNormal.y, faceNormal.z);
            }
            if (texCoords && f.t[k] != kModelNone) {
                float const* uv = &t.texCoords[size_t(f.t[k]) * 2];
                glTexCoord2f(uv[0], uv[1]);
            }
            float const* p = &v[size_t(f.v[k]) * 3];
            glVertex3f(p[0], p[1], p[2]);
        }
    }
    glEnd();
    glEndList();
    if (object->displayList)
        glDeleteLists(object->displayList, 1);
    object->displayList = list;
    object->box = { { box.min[0], box.min[1], box.min[2] }, { box.max[0], box.max[1], box.max[2] } };
    object->halfExtents = { (box.max[0] - box.min[0]) / 2, (box.max[1] - box.min[1]) / 2, (box.max[2] - box.min[2]) / 2 };
    object->centre = { box.min[0] + object->halfExtents.x, box.min[1] + object->halfExtents.y,
        box.min[2] + object->halfExtents.z };
}

void room3d::BuildModel(CwInfoHdl record, ModelTreeRec& tree, CwObjRec* object)
{
    if (tree.parts.empty())
        return;
    // Objects made for the parts, in the tree's order: a parent comes before its children, which
    // are made in the order they are listed.
    std::vector<CwObjRec*> objects(tree.parts.size(), nullptr);
    objects[0] = object;
    bool rootBuilt = false;
    for (size_t i = 0; i < tree.parts.size(); ++i) {
        ModelPartRec const& part = tree.parts[i];
        if (i > 0) {
            CwObjRec* parent = objects[size_t(part.parent)];
            objects[i] = parent ? cwNewChild(parent) : nullptr;
            if (!objects[i])
                continue; // No memory: the parts so far stand.
        }
        CwObjRec* o = objects[i];
        cwObj_buildPolylist(record, tree, part, o);
        if (!o->displayList)
            continue;
        if (i == 0) {
            rootBuilt = true;
            continue;
        }
        // The model's object holds every part, so the view's nearness and culling see it whole.
        if (!rootBuilt) {
            object->box = o->box;
            rootBuilt = true;
        } else {
            CwCubeRec& b = object->box;
            b.min = { std::min(b.min.x, o->box.min.x), std::min(b.min.y, o->box.min.y), std::min(b.min.z, o->box.min.z) };
            b.max = { std::max(b.max.x, o->box.max.x), std::max(b.max.y, o->box.max.y), std::max(b.max.z, o->box.max.z) };
        }
        if (o->transparent)
            object->transparent = 1;
    }
    CwCubeRec const& b = object->box;
    object->halfExtents = { (b.max.x - b.min.x) / 2, (b.max.y - b.min.y) / 2, (b.max.z - b.min.z) / 2 };
    object->centre = { b.min.x + object->halfExtents.x, b.min.y + object->halfExtents.y, b.min.z + object->halfExtents.z };
}

void room3d::ReleaseModelHolds(CwObjRec const* object)
{
    auto const [from, to] = g_holds.equal_range(object);
    std::vector<CwTextureRec*> holds;
    for (auto h = from; h != to; ++h)
        holds.push_back(h->second);
    g_holds.erase(from, to);
    for (CwTextureRec* t : holds)
        CwObj_ReleaseTexture(t);
}

namespace {

uint32_t cwImportedObj(CaRef ref, uintptr_t refcon, Boolean done, Boolean replaced, int32_t error, char const* message);
uint32_t cwImportMtl(CaRef ref, uintptr_t refcon, Boolean done, Boolean replaced, int32_t error, char const* message);

// Asks the cache for a request's model (or, with the library bit, its library). A file another
// request is downloading is waited for (see g_waiting): noErr, as for a request under way.
OSErr cwAsk(std::string const& url, uintptr_t refcon)
{
    bool const library = refcon & kLibraryBit;
    g_transfers[refcon] = url;
    OSErr const err = CaOpen(kDlRoomContent, url.c_str(), nullptr, library ? cwObj_ImportMtl : cwObj_ImportedObj,
        nullptr, nullptr, refcon, nullptr, nullptr, false, false, kDlModel);
    if (err == noErr || err == kCaAlreadyQueued)
        return noErr;
    g_transfers.erase(refcon);
    if (err != kErrCacheNoFileYet)
        return err;
    g_waiting.push_back({ url, refcon, TickCount() + kRetryTicks });
    return noErr;
}

// A request the cache refused: logged; a model goes, a parked mesh is built without its library.
void cwAskFailed(uintptr_t refcon, OSErr err)
{
    ModelRequestRec* r = cwLiveRequest(uint32_t(refcon >> 1));
    if (!r || ((refcon & kLibraryBit) && !r->parked))
        return;
    CwLogError(r->window, "Requesting object", err);
    if (refcon & kLibraryBit)
        cwBuild(r);
    cwDrop(r);
}

// Asks again for a waiting request, unless it has gone.
void cwAskAgain(std::string const& url, uintptr_t refcon)
{
    ModelRequestRec* r = cwLiveRequest(uint32_t(refcon >> 1));
    if (!r || ((refcon & kLibraryBit) && !r->parked))
        return;
    if (OSErr err = cwAsk(url, refcon); err != noErr)
        cwAskFailed(refcon, err);
}

// One of our transfers delivered for the last time: the requests waiting for its file get it now,
// or its failure.
void cwTransferEnded(uintptr_t refcon, int32_t error, char const* message)
{
    auto const it = g_transfers.find(refcon);
    if (it == g_transfers.end())
        return;
    std::string const url = std::move(it->second);
    g_transfers.erase(it);
    std::vector<uintptr_t> woken;
    std::erase_if(g_waiting, [&](WaitRec const& w) {
        if (w.url != url)
            return false;
        woken.push_back(w.refcon);
        return true;
    });
    for (uintptr_t const w : woken) {
        if (error)
            (void)(w & kLibraryBit ? cwImportMtl : cwImportedObj)(0, w, true, false, error, message);
        else
            cwAskAgain(url, w);
    }
}

}

OSErr CwObj_ImportObject(CwInfoHdl record, CwObjRec* object)
{
    if (!object->modelURL[0])
        return noErr;
    std::string const url = chat::ResolveWorldFile((*record)->mediaBaseURL, object->modelURL, kModelURLMax);
    WindowRef window = (*record)->window;
    if (url.empty()) {
        CwLogError(window, "Requesting object", paramErr);
        return paramErr;
    }
    ModelRequestRec& request = g_requests.emplace_back();
    request.id = ++g_requestSerial;
    request.record = record;
    request.window = window;
    request.generation = (*record)->roomGeneration;
    request.object = object;
    uint32_t const id = request.id;
    if (OSErr err = cwAsk(url, uintptr_t(id) << 1); err != noErr) {
        CwLogError(window, "Requesting object", err);
        if (ModelRequestRec* r = cwLiveRequest(id))
            cwDrop(r);
        return err;
    }
    return noErr;
}

uint32_t cwObj_ImportedObj(CaRef ref, uintptr_t refcon, Boolean done, Boolean replaced, int32_t error,
    char const* message)
{
    uint32_t const result = cwImportedObj(ref, refcon, done, replaced, error, message);
    if (done)
        cwTransferEnded(refcon, error, message);
    return result;
}

uint32_t cwObj_ImportMtl(CaRef ref, uintptr_t refcon, Boolean done, Boolean replaced, int32_t error,
    char const* message)
{
    uint32_t const result = cwImportMtl(ref, refcon, done, replaced, error, message);
    if (done)
        cwTransferEnded(refcon, error, message);
    return result;
}

namespace {

uint32_t cwImportedObj(CaRef ref, uintptr_t refcon, Boolean done, Boolean replaced, int32_t error, char const* message)
{
    ModelRequestRec* request = cwLiveRequest(uint32_t(refcon >> 1));
    if (!request || (request->handled && !(done && replaced))) {
        if (ref)
            CaClose(ref);
        if (request && done && !request->parked)
            cwDrop(request);
        return 0;
    }
    CwInfoHdl record = request->record;
    WindowRef window = request->window;
    if (error) {
        cwLogDownload(window, "(%s) downloading object", "Downloading object", message, error);
        if (ref)
            CaClose(ref);
        if (done && !request->parked)
            cwDrop(request);
        return 0;
    }
    if (!ref)
        return 0;
    request->handled = true;
    std::string bytes;
    if (OSErr err = cwReadModelFile(ref, &bytes); err != noErr || bytes.empty()) {
        if (err != noErr)
            CwLogError(window, "Processing object", err);
        if (done && !request->parked)
            cwDrop(request);
        return 0;
    }
    CwObjRec* object = request->object;
    float const scale = object->scale != 0 ? object->scale : 1.0f;
    room3d::ModelErrorRec const e = room3d::Is3DS(bytes) ? room3d::Read3DS(bytes, scale, &request->tree)
                                                         : room3d::ReadOBJ(bytes, scale, &request->tree);
    if (e.code != noErr) {
        CwLogError(window, e.text, e.code);
        cwDrop(request);
        return 0;
    }
    std::string const library = request->tree.materialLibrary;
    if (library.empty()) {
        cwBuild(request);
        if (done)
            cwDrop(request);
        return 0;
    }
    // The library comes first; the mesh waits for it with the request.
    std::string const url = chat::ResolveWorldFile((*record)->mediaBaseURL, library.c_str(), kModelURLMax);
    request->parked = true;
    request->libraryHandled = false;
    request->deadline = TickCount() + room3d::kMaterialWaitTicks;
    object->materialPending = 1;
    uintptr_t const libraryRefcon = (uintptr_t(request->id) << 1) | kLibraryBit;
    if (OSErr err = url.empty() ? OSErr(paramErr) : cwAsk(url, libraryRefcon); err != noErr)
        cwAskFailed(libraryRefcon, err);
    return 0;
}

uint32_t cwImportMtl(CaRef ref, uintptr_t refcon, Boolean done, Boolean replaced, int32_t error, char const* message)
{
    ModelRequestRec* request = cwLiveRequest(uint32_t(refcon >> 1));
    if (!request || !request->parked || (request->libraryHandled && !(done && replaced))) {
        if (ref)
            CaClose(ref);
        return 0;
    }
    if (error) {
        cwLogDownload(request->window, "(%s) Downloading material library", "Downloading object material library", message,
            error);
        if (ref)
            CaClose(ref);
        if (done) {
            cwBuild(request);
            cwDrop(request);
        }
        return 0;
    }
    if (!ref)
        return 0;
    request->libraryHandled = true;
    std::string bytes;
    if (cwReadModelFile(ref, &bytes) == noErr) {
        if (room3d::ModelErrorRec e = room3d::ReadMTL(bytes, &request->tree); e.code != noErr)
            CwLogError(request->window, e.text, e.code);
    } else {
        CwLogError(request->window, "Processing object", paramErr);
    }
    cwBuild(request);
    cwDrop(request);
    return 0;
}

}

void room3d::ExpireParkedModels(CwInfoHdl record, uint32_t now)
{
    // Requests waiting for a transfer that is not ours ask again when their time comes.
    std::vector<WaitRec> due;
    std::erase_if(g_waiting, [&](WaitRec& w) {
        if (int32_t(now - w.retryAt) < 0)
            return false;
        due.push_back(std::move(w));
        return true;
    });
    for (WaitRec const& w : due)
        cwAskAgain(w.url, w.refcon);
    if (g_requests.empty()) {
        // Nobody is left to wait: what stopped transfers left behind goes.
        g_waiting.clear();
        g_transfers.clear();
    }

    for (auto r = g_requests.begin(); r != g_requests.end();) {
        ModelRequestRec& request = *r;
        ++r;
        if (request.record != record || !request.parked || int32_t(now - request.deadline) < 0)
            continue;
        if (cwLiveRequest(request.id) != &request)
            continue; // Stale: dropped.
        CwLogError(request.window, "Downloading object material library", -1);
        cwBuild(&request);
        cwDrop(&request);
    }
}

size_t room3d::PendingModelRequests()
{
    return g_requests.size();
}
