// brelm-script-host: runs the scripts of one chat window for the Python scripting plugin. It
// starts with an empty environment and its end of a socket pair as descriptor 3, makes the
// interpreter ready, then locks itself down before it runs a single script: no new privileges,
// death with its parent, tight limits and a system-call filter that leaves it the socket and
// memory. When any part of that cannot be applied it says why and runs nothing.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "plugins/python/py_protocol.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <map>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSocket = 3;

// Each entry owns one reference to its module. It is given up when the script is deleted or
// another is prepared under the same id.
std::map<int32_t, PyObject*> g_scripts; // Script id to its module.

// _exit leaves at once, without exit handlers, static destructors or interpreter shutdown, so no
// more script code runs on the way out.
[[noreturn]] void Die()
{
    _exit(1);
}

// Send reports a broken socket and a payload over kMaxMessage alike, so either one ends the
// process.
void SendOrDie(pyproto::MessageRec const& m)
{
    if (!pyproto::Send(kSocket, m))
        Die();
}

// ---- The brelm module's primitives ------------------------------------------------------------

bool ReadArgs(PyObject* ints, PyObject* strs, pyproto::MessageRec* m)
{
    // Appends to m, which already holds the query or action number. On false a Python exception is
    // set, and the caller must return nullptr so that the script sees it.
    for (Py_ssize_t i = 0; i < PyTuple_Size(ints); ++i) {
        long v = PyLong_AsLong(PyTuple_GetItem(ints, i));
        // -1 is also a legal value, so only a pending exception tells a failed conversion from a
        // real -1.
        if (v == -1 && PyErr_Occurred())
            return false;
        // Keeps the low 32 bits. The prelude's prop numbers rely on that: 4294967295 travels as
        // -1, and top_prop masks it with 0xFFFFFFFF to get 4294967295 back.
        m->ints.push_back(int32_t(v));
    }
    for (Py_ssize_t i = 0; i < PyTuple_Size(strs); ++i) {
        PyObject* s = PyTuple_GetItem(strs, i);
        // Bytes go as they are (send_data's data); anything else as its text.
        if (PyBytes_Check(s)) {
            m->strings.emplace_back(PyBytes_AS_STRING(s), size_t(PyBytes_GET_SIZE(s)));
            continue;
        }
        PyObject* text = PyObject_Str(s);
        if (!text)
            return false;
        Py_ssize_t n = 0;
        char const* utf8 = PyUnicode_AsUTF8AndSize(text, &n);
        if (!utf8) {
            Py_DECREF(text);
            return false;
        }
        // utf8 points into text's own buffer, so the copy has to be made before the reference is
        // dropped.
        m->strings.emplace_back(utf8, size_t(n));
        Py_DECREF(text);
    }
    return true;
}

// _query(q, (ints), (strs)) -> (ints list, strs list), answered by the plugin during the call.
PyObject* Query(PyObject*, PyObject* args)
{
    int q = 0;
    PyObject *ints = nullptr, *strs = nullptr;
    if (!PyArg_ParseTuple(args, "iO!O!", &q, &PyTuple_Type, &ints, &PyTuple_Type, &strs))
        return nullptr;
    pyproto::MessageRec m;
    m.type = pyproto::kQuery;
    m.ints.push_back(q);
    if (!ReadArgs(ints, strs, &m))
        return nullptr;
    // The same limits as the kQuery entry in kHostShapes, with the query number counted in. Too
    // many arguments thus raise ValueError in the script before anything is sent.
    if (m.ints.size() > pyproto::kMaxQueryInts || m.strings.size() > 1) {
        PyErr_SetString(PyExc_ValueError, "too many arguments");
        return nullptr;
    }
    SendOrDie(m);
    std::vector<uint8_t> payload;
    pyproto::MessageRec answer;
    // Waits without a time limit and takes the next payload to be the answer. Any other message at
    // this point means the two ends are out of step, and the process ends.
    if (pyproto::ReceivePayload(kSocket, &payload, -1) != 0
        || !pyproto::Decode(payload.data(), payload.size(), &answer, nullptr) || answer.type != pyproto::kAnswer)
        Die();
    PyObject* li = PyList_New(0);
    for (int32_t v : answer.ints) {
        PyObject* o = PyLong_FromLong(v);
        // PyList_Append takes its own reference, so the one from creation is dropped right after.
        PyList_Append(li, o);
        Py_DECREF(o);
    }
    PyObject* ls = PyList_New(0);
    for (std::string const& s : answer.strings) {
        PyObject* o = PyUnicode_DecodeUTF8(s.data(), Py_ssize_t(s.size()), "replace");
        PyList_Append(ls, o);
        Py_DECREF(o);
    }
    // "N" hands both lists over to the tuple without adding references, so they must not be
    // released here.
    return Py_BuildValue("(NN)", li, ls);
}

// _act(a, (ints), (strs)): queued by the plugin, run after the handler.
PyObject* Act(PyObject*, PyObject* args)
{
    int a = 0;
    PyObject *ints = nullptr, *strs = nullptr;
    if (!PyArg_ParseTuple(args, "iO!O!", &a, &PyTuple_Type, &ints, &PyTuple_Type, &strs))
        return nullptr;
    pyproto::MessageRec m;
    m.type = pyproto::kAction;
    m.ints.push_back(a);
    if (!ReadArgs(ints, strs, &m))
        return nullptr;
    // Matches the kAction entry in kHostShapes. The longest set_props just fits: 1 + 9 * 5 = 46
    // integers.
    if (m.ints.size() > pyproto::kMaxActionInts || m.strings.size() > 2) {
        PyErr_SetString(PyExc_ValueError, "too many arguments");
        return nullptr;
    }
    // Nothing is read back, so the script goes on at once and learns nothing about how the action
    // turned out.
    SendOrDie(m);
    Py_RETURN_NONE;
}

// _log(text, error): a line in the chat window's log at once.
PyObject* Log(PyObject*, PyObject* args)
{
    char const* text = nullptr;
    int error = 0;
    // "s" takes text without null characters and raises otherwise. "p" reduces any object to 0 or
    // 1, and error stays 0 when it is left out.
    if (!PyArg_ParseTuple(args, "s|p", &text, &error))
        return nullptr;
    SendOrDie({ pyproto::kLog, { error }, { text } });
    Py_RETURN_NONE;
}

PyMethodDef kMethods[] = {
    { "_query", Query, METH_VARARGS, nullptr },
    { "_act", Act, METH_VARARGS, nullptr },
    { "_log", Log, METH_VARARGS, nullptr },
    { nullptr, nullptr, 0, nullptr },
};

// The -1 says that the module keeps its state in globals and does not support sub-interpreters.
// The name has to match the one main registers.
PyModuleDef kModule = { PyModuleDef_HEAD_INIT, "brelm", nullptr, -1, kMethods, nullptr, nullptr, nullptr, nullptr };

// Called by the interpreter at the first import of brelm. The module then holds just the three
// primitives, until main runs the prelude inside it.
PyObject* InitBrelm()
{
    return PyModule_Create(&kModule);
}

// The module's face to scripts, over the primitives.
char const kPrelude[] = R"PY(
import brelm as _b
def _one(q, ints=(), strs=()):
    i, s = _b._query(q, tuple(ints), tuple(strs))
    return i, s
def my_id(): return _one(1)[0][0]
def user_name(uid):
    s = _one(2, (uid,))[1]
    return s[0] if s else None
def users(): return _one(3)[0]
def user_pos(uid):
    i = _one(4, (uid,))[0]
    return (i[0], i[1]) if len(i) == 2 else None
def room_name(): return _one(5)[1][0]
def room_id(): return _one(6)[0][0]
def site_name(): return _one(7)[1][0]
def spots(): return _one(8)[0]
def spot_state(sid): return _one(9, (sid,))[0][0]
def spot_title(sid):
    s = _one(10, (sid,))[1]
    return s[0] if s else None
def in_spot(sid): return bool(_one(11, (sid,))[0][0])
def is_locked(sid): return bool(_one(12, (sid,))[0][0])
def mouse_pos():
    i = _one(13)[0]
    return (i[0], i[1])
def my_rank(): return _one(14)[0][0]
def my_group(): return _one(15)[1][0]
def is_registered(): return bool(_one(16)[0][0])
def say(text): _b._act(1, (), (text,))
def whisper(uid, text): _b._act(2, (uid,), (text,))
def local_msg(text): _b._act(3, (), (text,))
def status(text): _b._act(4, (), (text,))
def log(text): _b._act(5, (), (text,))
def log_error(text): _b._act(6, (), (text,))
def room_msg(text): _b._act(7, (), (text,))
def goto_room(rid): _b._act(8, (rid,), ())
def set_pos(h, v): _b._act(9, (h, v), ())
def hit_spot(sid): _b._act(10, (sid,), ())
def set_spot_state(sid, state): _b._act(11, (sid, state), ())
def lock_spot(sid, locked=True): _b._act(12, (sid, 1 if locked else 0), ())
def face(n): _b._act(13, (n,), ())
def face_color(r, g, b): _b._act(14, (r, g, b), ())
def dirty_rect(left, top, right, bottom): _b._act(16, (left, top, right, bottom), ())
def _pid(p):
    p = tuple(int(x) & 0xFFFFFFFF for x in p)
    if len(p) != 5: raise ValueError("a prop id is 5 numbers")
    return p
def num_props(): return _one(17)[0][0]
def top_prop():
    i = _one(18)[0]
    return tuple(x & 0xFFFFFFFF for x in i) if i else None
def have_prop(pid): return bool(_one(19, _pid(pid))[0][0])
def spot_rect(sid):
    i = _one(20, (sid,))[0]
    return tuple(i) if len(i) == 4 else None
def spot_dest(sid):
    i = _one(21, (sid,))[0]
    return i[0] if i else None
def don_prop(pid): _b._act(17, _pid(pid), ())
def doff_prop(): _b._act(18, (), ())
def set_props(pids):
    pids = [_pid(p) for p in pids]
    if len(pids) > 9: raise ValueError("at most 9 props")
    _b._act(19, tuple(x for p in pids for x in p), ())
def remove_prop(pid): _b._act(20, _pid(pid), ())
def clear_props(): _b._act(21, (), ())
def drop_prop(h, v): _b._act(22, (h, v), ())
def put_prop(pid, h, v): _b._act(23, _pid(pid) + (h, v), ())
def dirty_user(uid): _b._act(24, (uid,), ())
def play_sound(name): _b._act(25, (), (str(name),))
def send_data(kind, ids, data, flag=False):
    if not isinstance(kind, str): raise TypeError("a data type is text")
    if not 0 < len(kind) <= 16: raise ValueError("a data type is 1 to 16 characters")
    ids = tuple(ids)
    if len(ids) > 44: raise ValueError("at most 44 users")
    for u in ids:
        if not isinstance(u, int) or isinstance(u, bool): raise TypeError("a user id is a number")
        if not 0 <= u <= 0xFFFFFFFF: raise ValueError("a user id is from 0 to 4294967295")
    if not isinstance(data, (bytes, bytearray, memoryview)): raise TypeError("data is bytes: encode text first")
    data = bytes(data)
    if len(data) > 65536: raise ValueError("at most 65536 bytes of data")
    _b._act(26, (1 if flag else 0,) + ids, (kind, data))
class _Draw:
    def fore_color(self, r, g, b): _b._act(15, (1, r, g, b), ())
    def back_color(self, r, g, b): _b._act(15, (2, r, g, b), ())
    def pen_size(self, w, h): _b._act(15, (3, w, h), ())
    def move_to(self, h, v): _b._act(15, (4, h, v), ())
    def line_to(self, h, v): _b._act(15, (5, h, v), ())
    def frame_rect(self, left, top, right, bottom): _b._act(15, (6, left, top, right, bottom), ())
    def fill_rect(self, left, top, right, bottom): _b._act(15, (7, left, top, right, bottom), ())
    def frame_oval(self, left, top, right, bottom): _b._act(15, (8, left, top, right, bottom), ())
    def fill_oval(self, left, top, right, bottom): _b._act(15, (9, left, top, right, bottom), ())
    def text(self, s): _b._act(15, (10,), (s,))
    def font(self, name): _b._act(15, (11,), (name,))
    def text_size(self, n): _b._act(15, (12, n), ())
draw = _Draw()
class _Out:
    def write(self, t):
        t = t.rstrip("\n")
        if t:
            _b._log(t, False)
        return len(t)
    def flush(self): pass
import sys as _sys
_sys.stdout = _sys.stderr = _Out()
)PY";

// The prelude's send_data checks are the module's own limits, written out in its text.
static_assert(pyproto::kMaxDataType == 16 && pyproto::kMaxDataRecipients == 44 && pyproto::kMaxSendData == 65536);
// The prelude writes query, action and drawing numbers as plain digits. These two sit at the end
// of enum Action, so adding or removing an action before them stops the build; swapping two
// earlier ones does not, and the prelude must then be changed by hand.
static_assert(pyproto::kSendData == 26 && pyproto::kPlaySound == 25);

// ---- Lockdown ---------------------------------------------------------------------------------

bool InstallFilter(std::string* why)
{
    constexpr uint32_t kAllow = SECCOMP_RET_ALLOW;
    // A refused call returns EPERM to its caller instead of killing the process, so the code that
    // made it sees an ordinary error.
    constexpr uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    std::vector<sock_filter> f;
    auto stmt = [&](uint16_t code, uint32_t k) { f.push_back(BPF_STMT(code, k)); };
    auto jump = [&](uint16_t code, uint32_t k, uint8_t jt, uint8_t jf) { f.push_back(BPF_JUMP(code, k, jt, jf)); };
    // The architecture comes first because call numbers mean different calls on different
    // architectures. On a match the jump skips the kill; otherwise the process dies.
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    // The x32 numbers are other calls under the same architecture.
    jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1);
    stmt(BPF_RET | BPF_K, kRefuse);
    for (long nr : { SYS_brk, SYS_munmap, SYS_mremap, SYS_madvise, SYS_futex, SYS_clock_gettime, SYS_getrandom,
                     SYS_rt_sigreturn, SYS_exit, SYS_exit_group }) {
        // On a match control falls into the allow; otherwise one instruction is skipped and the
        // next number is tried. The accumulator still holds the call number throughout this loop.
        jump(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 1);
        stmt(BPF_RET | BPF_K, kAllow);
    }
    // Reading and writing only on the socket.
    for (long nr : { SYS_read, SYS_write, SYS_sendmsg, SYS_recvmsg, SYS_sendto, SYS_recvfrom }) {
        // A mismatch skips the four instructions that follow. On a match the next load replaces
        // the call number in the accumulator, which does no harm because both ways out of the
        // group return.
        jump(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 4);
        stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0]));
        jump(BPF_JMP | BPF_JEQ | BPF_K, kSocket, 0, 1);
        stmt(BPF_RET | BPF_K, kAllow);
        stmt(BPF_RET | BPF_K, kRefuse);
    }
    // Memory, never executable.
    for (long nr : { SYS_mmap, SYS_mprotect }) {
        jump(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 4);
        // Argument 2 is the protection mask in mmap and mprotect alike, so one test serves both.
        stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2]));
        // If the PROT_EXEC bit is set, the allow is skipped and the refusal reached. PROT_READ |
        // PROT_WRITE passes, PROT_READ | PROT_EXEC does not.
        jump(BPF_JMP | BPF_JSET | BPF_K, PROT_EXEC, 1, 0);
        stmt(BPF_RET | BPF_K, kAllow);
        stmt(BPF_RET | BPF_K, kRefuse);
    }
    stmt(BPF_RET | BPF_K, kRefuse);
    // Points into f, so f must stay alive and unchanged until the system call below has returned.
    sock_fprog prog { uint16_t(f.size()), f.data() };
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0) {
        *why = std::string("the system-call filter: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// The order matters: the filter goes in last, because it refuses the prctl, getppid and setrlimit
// calls made here. On false, earlier steps may already be in force and cannot be relied on as a
// complete lockdown.
bool LockDown(std::string* why)
{
    pid_t const parent = getppid();
    // The death signal covers only a parent that dies after this call. Asking for the parent again
    // catches one that died just before it, since the process would then have a new parent.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
        *why = "death with the parent";
        return false;
    }
    // The kernel demands this of an unprivileged process before it accepts a seccomp filter, so it
    // must precede InstallFilter.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        *why = "no new privileges";
        return false;
    }
    // The address space is capped at 256 MiB and processor time at 600 seconds for the whole life
    // of the process, not for each call. RLIMIT_NOFILE is one above the highest number allowed, so
    // 4 keeps descriptors 0 to 3.
    struct Limit {
        int resource;
        rlim_t value;
    } const limits[] = {
        { RLIMIT_AS, rlim_t(256) << 20 }, { RLIMIT_CPU, 600 }, { RLIMIT_FSIZE, 0 }, { RLIMIT_CORE, 0 },
        { RLIMIT_NOFILE, kSocket + 1 }, { RLIMIT_NPROC, 0 },
    };
    for (Limit const& l : limits) {
        // Soft and hard limit are set alike, so an unprivileged process cannot raise them again.
        rlimit r { l.value, l.value };
        if (setrlimit(l.resource, &r) != 0) {
            *why = "the resource limits";
            return false;
        }
    }
    return InstallFilter(why);
}

// ---- Scripts ----------------------------------------------------------------------------------

std::string Traceback()
{
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    std::string out = "error";
    // Works after the lockdown because main has already imported traceback, so this finds the
    // loaded module and opens no file.
    if (PyObject* mod = PyImport_ImportModule("traceback")) {
        if (PyObject* lines = PyObject_CallMethod(mod, "format_exception", "OOO", type ? type : Py_None,
                                                  value ? value : Py_None, tb ? tb : Py_None)) {
            PyObject* empty = PyUnicode_FromString("");
            if (PyObject* joined = PyUnicode_Join(empty, lines)) {
                if (char const* s = PyUnicode_AsUTF8(joined))
                    out = s;
                Py_DECREF(joined);
            }
            Py_DECREF(empty);
            Py_DECREF(lines);
        }
        Py_DECREF(mod);
    }
    // Drops whatever the formatting may have raised, so that it does not turn up in later,
    // unrelated Python calls.
    PyErr_Clear();
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Compiles a script and runs its top level in a fresh module, then reports which handlers it
// defined. The module is stored only after that run succeeds, so a script that fails leaves the
// one already held under the same id in place.
void Prepare(pyproto::MessageRec const& m, bool locked)
{
    // Comes before any Python call, because unlocked can also mean that the interpreter never
    // started.
    if (!locked) {
        SendOrDie({ pyproto::kPrepared, { -1, 0 }, { "the script host is not locked down" } });
        return;
    }
    if (m.ints.size() != 1 || m.strings.size() != 2)
        Die();
    int32_t const id = m.ints[0];
    std::string const& name = m.strings[0];
    PyObject* module = PyModule_New(name.c_str());
    PyObject* dict = PyModule_GetDict(module);
    PyDict_SetItemString(dict, "__builtins__", PyEval_GetBuiltins());
    // The script's name doubles as its file name, so tracebacks show it.
    PyObject* code = Py_CompileString(m.strings[1].c_str(), name.c_str(), Py_file_input);
    PyObject* ran = code ? PyEval_EvalCode(code, dict, dict) : nullptr;
    Py_XDECREF(code);
    if (!ran) {
        std::string tb = Traceback();
        Py_DECREF(module);
        SendOrDie({ pyproto::kPrepared, { -1, 0 }, { tb } });
        return;
    }
    Py_DECREF(ran);
    int32_t bits = 0;
    // A script with enter (1) and render (11) reports 2 + 2048 = 2050. A name bound to something
    // that cannot be called is not counted.
    for (int h = 0; h < pyproto::kHandlerCount; ++h)
        if (PyObject* f = PyDict_GetItemString(dict, pyproto::kHandlerNames[h]); f && PyCallable_Check(f))
            bits |= 1 << h;
    if (auto it = g_scripts.find(id); it != g_scripts.end())
        Py_DECREF(it->second);
    g_scripts[id] = module;
    SendOrDie({ pyproto::kPrepared, { 0, bits }, { "" } });
}

// Runs one handler. Queries, actions and log lines it makes are sent while it runs, so kDone is
// the last message of a call. Each path that does not end the process sends exactly one kDone.
void Call(pyproto::MessageRec const& m)
{
    if (m.ints.size() < 2)
        Die();
    auto it = g_scripts.find(m.ints[0]);
    PyObject* f = nullptr;
    if (it != g_scripts.end() && m.ints[1] >= 0 && m.ints[1] < pyproto::kHandlerCount)
        f = PyDict_GetItemString(PyModule_GetDict(it->second), pyproto::kHandlerNames[m.ints[1]]);
    // An unknown script, a handler number out of range and a handler the script lacks all get the
    // same answer: no value.
    if (!f) {
        SendOrDie({ pyproto::kDone, { 0, 0 }, { "" } });
        return;
    }
    // The first two integers are the script and the handler; the rest come before the strings.
    // With ints {7, 3, 42} and strings {"hi"}, script 7 gets inChat(42, "hi").
    PyObject* args = PyTuple_New(Py_ssize_t(m.ints.size() - 2 + m.strings.size()));
    Py_ssize_t at = 0;
    // PyTuple_SetItem takes over the reference to each new object, so releasing args later frees
    // them too.
    for (size_t i = 2; i < m.ints.size(); ++i)
        PyTuple_SetItem(args, at++, PyLong_FromLong(m.ints[i]));
    for (std::string const& s : m.strings)
        PyTuple_SetItem(args, at++, PyUnicode_DecodeUTF8(s.data(), Py_ssize_t(s.size()), "replace"));
    PyObject* result = PyObject_CallObject(f, args);
    Py_DECREF(args);
    if (!result) {
        // Traceback also clears the exception, which has to happen before the next script runs.
        SendOrDie({ pyproto::kLog, { 1 }, { Traceback() } });
        SendOrDie({ pyproto::kDone, { 0, 0 }, { "" } });
        return;
    }
    pyproto::MessageRec done { pyproto::kDone, { 0, 0 }, { "" } };
    // Booleans are tested first because Python's bool is a kind of int: True must go out as {3,
    // 1}, not as {2, 1}.
    if (PyBool_Check(result)) {
        done.ints = { 3, result == Py_True ? 1 : 0 };
    } else if (PyLong_Check(result)) {
        long v = PyLong_AsLong(result);
        PyErr_Clear();
        done.ints = { 2, int32_t(v) };
    } else if (PyUnicode_Check(result)) {
        Py_ssize_t n = 0;
        // Text that cannot be written as UTF-8, such as a lone surrogate, gives null here. The
        // answer then stays "no value" and the error is cleared below.
        if (char const* s = PyUnicode_AsUTF8AndSize(result, &n)) {
            done.ints = { 1, 0 };
            done.strings = { std::string(s, size_t(n)) };
        }
        PyErr_Clear();
    }
    Py_DECREF(result);
    SendOrDie(done);
}

}

// Loads the interpreter and its modules, locks the process down, reports kReady, then serves one
// message at a time until the socket closes. A failed start is reported the same way and the loop
// still runs, with Prepare refusing each script.
int main()
{
    // Messages of up to a megabyte are built and freed over and over: the heap keeps what they
    // used instead of handing it back to the system and faulting it in again for the next.
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
    // Blocks under 4 MiB now come from the heap instead of a mapping of their own, which is what
    // lets the trim threshold above keep a message's memory for reuse.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    // Has to happen before the interpreter is initialised, as the table of built-in modules is
    // read then.
    PyImport_AppendInittab("brelm", InitBrelm);
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.site_import = 0;
    config.install_signal_handlers = 0;
    config.write_bytecode = 0;
    config.buffered_stdio = 0;
    PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    std::string why;
    bool ready = !PyStatus_Exception(status);
    if (!ready)
        why = "the interpreter did not start";
    if (ready) {
        // Everything a script may use is loaded before the door closes: nothing can be read later.
        PyObject* brelm = PyImport_ImportModule("brelm");
        // The module's own dictionary serves as globals and locals, so the functions the prelude
        // defines become attributes of brelm.
        PyObject* ran = brelm ? PyRun_String(kPrelude, Py_file_input, PyModule_GetDict(brelm), PyModule_GetDict(brelm))
                              : nullptr;
        bool loaded = ran != nullptr;
        Py_XDECREF(ran);
        Py_XDECREF(brelm);
        for (char const* name : { "math", "random", "re", "string", "time", "traceback" }) {
            PyObject* m = PyImport_ImportModule(name);
            loaded = loaded && m;
            // Dropping the reference does not unload the module: sys.modules keeps it, and a
            // script's later import finds it there.
            Py_XDECREF(m);
        }
        if (!loaded) {
            PyErr_Clear();
            ready = false;
            why = "the interpreter's modules did not load";
        }
    }
    // Runs after all the imports, since the filter lets no file be opened, and before kReady, so
    // that the message reports the real outcome.
    if (ready)
        ready = LockDown(&why);
    SendOrDie({ pyproto::kReady, { ready ? 1 : 0 }, { why } });
    for (;;) {
        std::vector<uint8_t> payload;
        pyproto::MessageRec m;
        // A closed socket is the normal end, hence status 0. Plain Decode is used because
        // DecodeHostMessage knows only the types that travel the other way.
        if (pyproto::ReceivePayload(kSocket, &payload, -1) != 0 || !pyproto::Decode(payload.data(), payload.size(), &m, nullptr))
            _exit(0);
        switch (m.type) {
        case pyproto::kPrep:
            Prepare(m, ready);
            break;
        case pyproto::kDelete:
            // Sends no reply, and an id without a script is ignored.
            if (!m.ints.empty())
                if (auto it = g_scripts.find(m.ints[0]); it != g_scripts.end()) {
                    Py_DECREF(it->second);
                    g_scripts.erase(it);
                }
            break;
        case pyproto::kCall:
            Call(m);
            break;
        default:
            _exit(1);
        }
    }
}
