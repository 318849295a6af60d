/*
 * Lists .bundle folders, checks one and reads its property list, and later brings in its resource
 * bytes and shared object on request. OpenBundle is the entry: it tests owners and modes, has
 * ParseInfoPlist read the plist, and only after the last test adds a BundleRec to g_bundles and
 * hands out its address as the BundleRef that the other calls take. Loading the code and opening
 * the resource map are separate later steps, each keeping its outcome in the record.
 * BundleGetFunction finds nothing until BundleLoadExecutable has succeeded. g_bundlesLock covers
 * the growth of the list, not the fields of a record.
 */
#include "platform/bundle/bundle.h"

#include "platform/resource/resource.h"
#include "platform/unique_fd.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// loadTried tells a load that failed from one not yet tried, as handle is null in both. Once
// registered, the buffer of resources must not be resized or reassigned.
struct BundleRec {
    std::string path;
    std::string executablePath;
    BundleInfoRec info;
    bool loadTried { false };
    void* handle { nullptr };
    std::string loadError;
    std::vector<uint8_t> resources; // The resource map's bytes, registered in place.
};

namespace {

// Every bundle opened during the run. The records are freed at exit; the shared objects never
// are (dlclose is never called).
std::mutex g_bundlesLock;
// Held by pointer so that growth of the vector moves the pointers and not the records: a BundleRef
// handed out earlier stays valid.
std::vector<std::unique_ptr<BundleRec>> g_bundles;

// Joins the text and CDATA pieces directly under node; text inside a nested element is left out,
// and an element with no children gives an empty string.
std::string ElementText(xmlNodePtr node)
{
    std::string text;
    for (xmlNodePtr c = node->children; c; c = c->next) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            text += reinterpret_cast<char const*>(c->content);
    }
    return text;
}

bool IsElement(xmlNodePtr node, char const* name)
{
    return node && node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<char const*>(node->name), name) == 0;
}

// Returns node itself when it is already an element, so a caller that wants the following one
// passes node->next. White space between tags is parsed into text nodes, which are skipped here.
xmlNodePtr NextElement(xmlNodePtr node)
{
    while (node && node->type != XML_ELEMENT_NODE)
        node = node->next;
    return node;
}

bool ParseInteger(std::string const& text, long long* out)
{
    size_t b = text.find_first_not_of(" \t\r\n");
    size_t e = text.find_last_not_of(" \t\r\n");
    if (b == std::string::npos)
        return false;
    std::string digits = text.substr(b, e - b + 1);
    // A sign counts towards the 19 characters. 9223372036854775807 has exactly 19 and is accepted;
    // 9999999999999999999 also gets past this test, but strtoll sets errno for it and it is
    // refused below.
    if (digits.size() > 19)
        return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(digits.c_str(), &end, 10);
    if (errno != 0 || end == digits.c_str() || *end != '\0')
        return false;
    *out = v;
    return true;
}

// The name is joined into a path, so a slash or a dot name could lead out of the Linux folder, and
// an embedded zero byte would cut the path short at c_str().
bool PlainFileName(std::string const& name)
{
    return !name.empty() && name.size() < 200 && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos;
}

}

OSErr ParseInfoPlist(uint8_t const* data, size_t size, char const* key, BundleInfoRec* out)
{
    *out = BundleInfoRec {};
    if (!data || size == 0 || size > kMaxInfoPlistBytes)
        return paramErr;
    // No network, no DTD loading, no entity substitution; errors are ours to report, not
    // libxml2's to print.
    int const options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    xmlDocPtr doc = xmlReadMemory(reinterpret_cast<char const*>(data), int(size), "Info.plist", nullptr, options);
    if (!doc)
        return paramErr;
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> owner(doc, xmlFreeDoc);
    // A property list never needs entities of its own; a document that declares any is not one
    // of ours and could expand without bound.
    if (doc->intSubset && (doc->intSubset->entities || doc->intSubset->pentities))
        return paramErr;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!IsElement(root, "plist"))
        return paramErr;
    xmlNodePtr dict = NextElement(root->children);
    if (!IsElement(dict, "dict"))
        return paramErr;
    // Filled on the side and moved to out only at the end, so a fault halfway through leaves out
    // empty.
    BundleInfoRec info;
    // Keys and values are siblings in turn: k is a key, v the element after it, and k = v at the
    // end makes the loop's step land on the next key. Nested containers are passed over as values
    // without being entered. A repeated key overwrites the earlier value.
    for (xmlNodePtr k = NextElement(dict->children); k; k = NextElement(k->next)) {
        if (!IsElement(k, "key"))
            return paramErr;
        xmlNodePtr v = NextElement(k->next);
        if (!v)
            return paramErr;
        std::string const name = ElementText(k);
        if (IsElement(v, "string")) {
            if (name == "CFBundleName")
                info.name = ElementText(v);
            else if (name == "WebPluginDescription")
                info.webDescription = ElementText(v);
            else if (name == "CFBundleExecutable")
                info.executable = ElementText(v);
            else if (name == "CFBundleVersion")
                info.version = ElementText(v);
        } else if (IsElement(v, "integer") && key && name == key) {
            long long value = 0;
            if (ParseInteger(ElementText(v), &value)) {
                info.hasKey = true;
                info.keyValue = value;
            }
        }
        k = v;
    }
    *out = std::move(info);
    return noErr;
}

OSErr ListBundles(std::string const& folder, std::vector<std::string>* out)
{
    out->clear();
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return errno == ENOENT || errno == ENOTDIR ? fnfErr : ioErr;
    while (dirent* entry = readdir(dir)) {
        std::string const name = entry->d_name;
        if (name.size() <= 7 || name.compare(name.size() - 7, 7, ".bundle") != 0)
            continue;
        std::string path = folder + "/" + name;
        if (path.size() > kMaxBundlePath)
            continue;
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        out->push_back(std::move(path));
    }
    closedir(dir);
    std::sort(out->begin(), out->end());
    return noErr;
}

// stat follows symbolic links, so the target is what gets judged. Mode 0755 passes and 0775 does
// not, for its group write bit; a path that cannot be examined gives false.
bool OnlyUserCanWrite(std::string const& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

BundleStatus OpenBundle(std::string const& path, char const* key, BundleRef* out)
{
    *out = nullptr;
    std::string const contents = path + "/Contents";
    std::string const plist = contents + "/Info.plist";
    std::string const linux = contents + "/Linux";
    for (auto const& p : { path, contents, plist }) {
        struct stat st;
        if (stat(p.c_str(), &st) != 0)
            return BundleStatus::NoInfo;
        if (!OnlyUserCanWrite(p))
            return BundleStatus::Unsafe;
    }
    platform::UniqueFd fd(open(plist.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return BundleStatus::NoInfo;
    // One byte over the limit, so a plist that is too large gives got = 65537 and ParseInfoPlist
    // refuses it instead of parsing a cut-off text.
    std::vector<uint8_t> bytes(kMaxInfoPlistBytes + 1);
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    fd.reset();
    BundleInfoRec info;
    if (ParseInfoPlist(bytes.data(), got, key, &info) != noErr)
        return BundleStatus::NoInfo;
    if (!info.hasKey || info.keyValue != 1)
        return BundleStatus::NotOurs;
    if (!PlainFileName(info.executable))
        return BundleStatus::NoExecutable;
    std::string const so = linux + "/" + info.executable + ".so";
    struct stat st;
    if (stat(so.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return BundleStatus::NoExecutable;
    if (!OnlyUserCanWrite(linux) || !OnlyUserCanWrite(so))
        return BundleStatus::Unsafe;
    auto rec = std::make_unique<BundleRec>();
    rec->path = path;
    rec->executablePath = so;
    rec->info = std::move(info);
    // The new record's address is read from back() under the same lock, as another thread could
    // add its own record in between. Opening one path twice makes two independent records.
    std::lock_guard lock(g_bundlesLock);
    g_bundles.push_back(std::move(rec));
    *out = g_bundles.back().get();
    return BundleStatus::Ok;
}

OSErr BundleOpenResourceMap(BundleRef bundle, int16_t* refNum)
{
    *refNum = 0;
    if (!bundle->resources.empty())
        return paramErr; // Opened once: its bytes stay registered.
    std::string const dir = bundle->path + "/Contents/Resources";
    std::string const map = dir + "/Resources.brsc";
    struct stat st;
    if (stat(map.c_str(), &st) != 0)
        return noErr;
    if (!OnlyUserCanWrite(dir) || !OnlyUserCanWrite(map))
        return permErr;
    if (!S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxResourceMapBytes)
        return mapReadErr;
    int fd = open(map.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ioErr;
    std::vector<uint8_t> bytes(kMaxResourceMapBytes + 1);
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fd);
    if (got > kMaxResourceMapBytes)
        return mapReadErr;
    bytes.resize(got);
    if (OSErr err = ValidateResourceData(bytes.data(), bytes.size()); err != noErr)
        return err;
    // Moved into the record before registering, because OpenResourceData is given the address that
    // has to last. If it fails, clearing the vector lets a later call try again.
    bundle->resources = std::move(bytes);
    OSErr err = OpenResourceData(bundle->resources.data(), bundle->resources.size(), refNum);
    if (err != noErr) {
        bundle->resources.clear();
        *refNum = 0;
    }
    return err;
}

BundleInfoRec const& BundleInfo(BundleRef bundle)
{
    return bundle->info;
}

std::string const& BundlePath(BundleRef bundle)
{
    return bundle->path;
}

OSErr BundleLoadExecutable(BundleRef bundle, std::string* why)
{
    if (!bundle->loadTried) {
        // Set whatever dlopen answers, so a failure is remembered too: later calls give the same
        // result and message without a second attempt.
        bundle->loadTried = true;
        bundle->handle = dlopen(bundle->executablePath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!bundle->handle) {
            char const* e = dlerror();
            bundle->loadError = "dlopen(" + bundle->executablePath + "): " + (e ? e : "unknown error");
        }
    }
    if (why)
        *why = bundle->loadError;
    return bundle->handle ? noErr : fnfErr;
}

void* BundleGetFunction(BundleRef bundle, char const* name)
{
    if (!bundle || !bundle->handle)
        return nullptr;
    return dlsym(bundle->handle, name);
}

}
