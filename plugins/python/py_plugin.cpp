// The Python scripting plugin ("Python Scripting", language "Python"). Scripts never run in the
// program's process: each chat window gets its own brelm-script-host (in this bundle), started
// with an empty environment and a socket pair, which locks itself down before running anything.
// A call may use 100 ms of the host's processor time (drawing 10 ms) and 2 s of wall time; past
// either, or when the host dies, the host is killed and started again with the other scripts,
// the one that ran muted until it is prepared again.

#include "plugins/include/brm_plugin.h"
#include "plugins/python/py_protocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// C linkage keeps the entry point names unmangled, and default visibility exports them even when
// the rest of the build hides its symbols.
#define PY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using pyproto::MessageRec;

// Processor time stops a script that loops; wall time stops one that sleeps or blocks and so uses
// hardly any processor time. Await applies both as "more than", so a call at exactly 2000 ms may
// still go on.
constexpr int kCpuBudgetMs = 100;
constexpr int kRenderCpuBudgetMs = 10;
constexpr int kWallBudgetMs = 2000;
// Wall time a new host has to report ready. Start sets no processor budget, so this is the only
// limit there.
constexpr int kStartMs = 10000;

// Set once by BRM_Init and used by each Start, so BRM_Init must have run before any script is
// prepared.
std::string g_hostPath;

// What the plugin keeps of a script outside the host. Name and text stay here after preparation
// because Restart has to prepare the script again in a fresh host.
struct ScriptRec {
    std::string name;
    std::string text; // UTF-8
    // Bit n is set when the script defines the handler numbered n, as the host reported at
    // preparation. Run tests it to avoid a round trip for events the script does not handle:
    // handler 3 needs bit 1 << 3, which is 8.
    uint32_t handlers = 0;
    // Set when the script overran its budget or its host failed. Run then skips it and Restart
    // does not prepare it again.
    bool muted = false;
};

// One chat window's host and scripts, created by BRM_GetRefCon and destroyed by BRM_KillRefCon.
// With no host running, pid and both descriptors are -1 and usable is false.
struct WindowRec {
    BrmApi* api = nullptr;
    pid_t pid = -1;
    int fd = -1;
    int statFd = -1; // The host's /proc stat file.
    bool usable = false; // Started and locked down.
    // By the id given to the plugin's caller, which is also the id the host knows. The ordered map
    // makes Restart prepare scripts in the order they were first prepared, and its iterators
    // survive a Restart, which Run relies on.
    std::map<int32_t, ScriptRec> scripts;
    // Counts up even when a preparation fails, so a new script does not take an id the host has
    // already been sent.
    int32_t nextId = 1;
};

std::string ToMac(std::string const& utf8)
{
    return pyproto::Utf8ToMacRoman(utf8);
}

// Takes UTF-8 and converts it here, so callers pass script names and host messages unconverted.
// Empty text still logs one empty line, and text ending in a newline logs an empty last line.
void Log(WindowRec* w, std::string const& utf8, bool error)
{
    std::string const line = ToMac(utf8);
    size_t start = 0;
    // One log line per line of text, each within a line's length.
    while (start <= line.size()) {
        size_t end = line.find('\n', start);
        std::string part = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The text is Mac Roman by now, one byte to a character, so cutting at 255 bytes cannot
        // split a character as it could in UTF-8.
        if (part.size() > 255)
            part.resize(255);
        if (error)
            w->api->DVBR_LogErrStr(part.c_str());
        else
            w->api->DVBR_LogStr(part.c_str());
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

// Kills the host without asking it to finish and puts the record back to its "no host" state.
// Calling it again does nothing, since each step is guarded by the value it resets. The scripts
// are left in place for Restart.
void Stop(WindowRec* w)
{
    if (w->fd >= 0)
        close(w->fd);
    w->fd = -1;
    if (w->statFd >= 0)
        close(w->statFd);
    w->statFd = -1;
    // The guard matters: kill with a pid of -1 would signal every process the program is allowed
    // to signal.
    if (w->pid > 0) {
        kill(w->pid, SIGKILL);
        // Reaps the killed host so that no zombie is left. A signal can interrupt the wait, in
        // which case it is simply tried again.
        while (waitpid(w->pid, nullptr, 0) < 0 && errno == EINTR) { }
    }
    w->pid = -1;
    w->usable = false;
}

// The host's processor time so far, in milliseconds (-1 when it cannot be read), from its
// /proc stat file kept open.
long CpuMs(int statFd)
{
    char buf[1024];
    // pread at offset 0 reads the file from its start each time, so one open descriptor gives
    // fresh figures on each call.
    ssize_t n = statFd >= 0 ? pread(statFd, buf, sizeof buf - 1, 0) : -1;
    if (n <= 0)
        return -1;
    buf[n] = 0;
    // The process name stands in parentheses and may itself contain spaces or a closing
    // parenthesis, so the fields are counted from the last one.
    char const* p = std::strrchr(buf, ')');
    if (!p)
        return -1;
    unsigned long utime = 0, stime = 0;
    // After the name: state, then fields 4 to 13, then utime and stime.
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    // The counters are in clock ticks. At 100 ticks a second, 7 user and 3 system ticks give 10 *
    // 1000 / 100 = 100 ms. The figure then moves in steps of 10 ms, so passing the 10 ms drawing
    // budget takes two ticks beyond the start.
    return long((utime + stime) * 1000 / sysconf(_SC_CLK_TCK));
}

// Waits for one checked message from the host within the budgets. 0 a message, 1 too long,
// -1 crashed or broken (logged when the host sent something malformed).
int Await(WindowRec* w, MessageRec* out, int cpuBudgetMs, long cpuStart,
          std::chrono::steady_clock::time_point wallStart, int wallBudgetMs)
{
    for (;;) {
        std::vector<uint8_t> payload;
        int r = pyproto::ReceivePayload(w->fd, &payload, 10);
        if (r == 1) {
            // The budgets are looked at only while the host keeps us waiting.
            auto const elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wallStart).count();
            if (elapsed > wallBudgetMs)
                return 1;
            // A budget of 0, a start time of -1 or a failed reading now turns off only the
            // processor check; the wall limit still ends the wait.
            if (cpuBudgetMs > 0 && cpuStart >= 0) {
                long const cpu = CpuMs(w->statFd);
                if (cpu >= 0 && cpu - cpuStart > cpuBudgetMs)
                    return 1;
            }
            continue;
        }
        if (r != 0)
            return -1;
        std::string why;
        // Everything the host sends passes through this decoder before other code sees it. A
        // message that fails it counts as a broken host, and the callers then kill that host.
        if (!pyproto::DecodeHostMessage(payload.data(), payload.size(), out, &why)) {
            Log(w, "Script host sent a bad message: " + why, true);
            return -1;
        }
        return 0;
    }
}

// Spawns a host and waits until it reports itself ready and locked down; only then is usable set.
// It prepares no scripts, which is the work of Restart or BRM_PrepScript. Each failure after the
// spawn goes through Stop, so no process or descriptor is left behind.
bool Start(WindowRec* w)
{
    int sv[2];
    // Close-on-exec keeps both ends from leaking into other programs started from this process.
    // The host gets its end through the dup2 to descriptor 3 below, since a duplicate does not
    // inherit that flag.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 3);
    char* argv[] = { const_cast<char*>(g_hostPath.c_str()), nullptr };
    char* envp[] = { nullptr };
    pid_t pid = -1;
    int err = posix_spawn(&pid, g_hostPath.c_str(), &fa, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&fa);
    // The program must not keep the host's end open: otherwise the socket would never report end
    // of file when the host dies, and a crash would look like a slow host.
    close(sv[1]);
    if (err != 0) {
        close(sv[0]);
        Log(w, std::string("Script host did not start: ") + std::strerror(err), true);
        return false;
    }
    w->pid = pid;
    w->fd = sv[0];
    char stat[64];
    std::snprintf(stat, sizeof stat, "/proc/%d/stat", int(pid));
    w->statFd = open(stat, O_RDONLY | O_CLOEXEC);
    MessageRec ready;
    if (Await(w, &ready, 0, -1, std::chrono::steady_clock::now(), kStartMs) != 0 || ready.type != pyproto::kReady) {
        Log(w, "Script host did not start", true);
        Stop(w);
        return false;
    }
    // The host's own verdict on its lockdown: 1 means it was applied, and otherwise the first
    // string names what could not be.
    if (ready.ints[0] != 1) {
        // Fail closed: a host that could not lock itself down runs nothing.
        Log(w, "Script host runs no script: it could not apply " + ready.strings[0], true);
        Stop(w);
        return false;
    }
    w->usable = true;
    return true;
}

// Prepares one script in the running host: 0, or -1 with the traceback logged.
int32_t PrepareInHost(WindowRec* w, int32_t id, ScriptRec* s)
{
    if (!pyproto::Send(w->fd, { pyproto::kPrep, { id }, { s->name, s->text } }))
        return -1;
    MessageRec answer;
    int r = Await(w, &answer, kCpuBudgetMs, CpuMs(w->statFd), std::chrono::steady_clock::now(), kWallBudgetMs);
    if (r != 0 || answer.type != pyproto::kPrepared) {
        Log(w, "Script " + s->name + " stopped: " + (r == 1 ? "it ran too long" : "its host crashed"), true);
        Stop(w);
        return -1;
    }
    if (answer.ints[0] != 0) {
        Log(w, answer.strings[0], true);
        return answer.ints[0];
    }
    // Stored only on success, so a refused script has no handler bits set.
    s->handlers = uint32_t(answer.ints[1]);
    return 0;
}

// Starts the host again after it was stopped, with every script but the muted ones.
void Restart(WindowRec* w)
{
    Stop(w);
    if (!Start(w))
        return;
    for (auto& [id, s] : w->scripts)
        if (!s.muted && PrepareInHost(w, id, &s) != 0)
            s.muted = true;
}

// Starts the host on demand: a window that never prepares a script never costs a process.
bool EnsureHost(WindowRec* w)
{
    return w->usable || Start(w);
}

// The prop id in m's integers from first on; false when they are too few.
bool PropID(MessageRec const& m, size_t first, uint32_t (&id)[pyproto::kPropIDInts])
{
    if (m.ints.size() < first + pyproto::kPropIDInts)
        return false;
    for (size_t i = 0; i < pyproto::kPropIDInts; ++i)
        id[i] = uint32_t(m.ints[first + i]);
    return true;
}

// Answers one query by calling the program at once, because the script is waiting for the value
// inside its handler. ints[0] is the kind of query and ints[1] its argument, 0 when absent. Each
// query gets exactly one reply: an unknown kind or a failed call leaves the lists empty but still
// reaches the Send at the end.
void Answer(WindowRec* w, MessageRec const& q)
{
    BrmApi* api = w->api;
    MessageRec a { pyproto::kAnswer, {}, {} };
    int32_t const arg = q.ints.size() > 1 ? q.ints[1] : 0;
    // Zero-filled, so a call that writes nothing gives an empty string and not leftover bytes.
    char text[256] = {};
    switch (q.ints[0]) {
    case pyproto::kMyId:
        a.ints = { int32_t(api->DVBR_MyID()) };
        break;
    case pyproto::kUserName:
        if (api->DVBR_GetUserName(uint32_t(arg), text) && text[0])
            a.strings = { pyproto::MacRomanToUtf8(text) };
        break;
    case pyproto::kUsers:
        for (int32_t i = 0, n = api->DVBR_GetRoomUserCount(); i < n && i < 255; ++i)
            a.ints.push_back(int32_t(api->DVBR_GetIdxRoomUser(uint16_t(i))));
        break;
    case pyproto::kUserPos: {
        int16_t h = 0, v = 0;
        if (api->DVBR_GetUserPos(uint32_t(arg), &h, &v) == 0)
            a.ints = { h, v };
        break;
    }
    case pyproto::kRoomName:
    // One call yields both the name and the id, so the two queries share it and differ only in
    // which part they send back.
    case pyproto::kRoomId: {
        int16_t id = 0;
        api->DVBR_GetRoomName(text, &id);
        if (q.ints[0] == pyproto::kRoomId)
            a.ints = { id };
        else
            a.strings = { pyproto::MacRomanToUtf8(text) };
        break;
    }
    case pyproto::kSiteName:
        api->DVBR_GetSiteName(text);
        a.strings = { pyproto::MacRomanToUtf8(text) };
        break;
    case pyproto::kSpots:
        for (int32_t i = 0, n = api->DVBR_GetSpotCount(); i < n && i < 255; ++i)
            a.ints.push_back(api->DVBR_GetIdxSpot(uint16_t(i)));
        break;
    case pyproto::kSpotState:
        a.ints = { api->DVBR_GetSpotState(int16_t(arg)) };
        break;
    case pyproto::kSpotTitle:
        if (api->DVBR_GetSpotTitle(int16_t(arg), text) == 0)
            a.strings = { pyproto::MacRomanToUtf8(text) };
        break;
    case pyproto::kInSpot:
        a.ints = { api->DVBR_InSpot(int16_t(arg)) ? 1 : 0 };
        break;
    case pyproto::kIsLocked:
        a.ints = { api->DVBR_IsLocked(int16_t(arg)) ? 1 : 0 };
        break;
    case pyproto::kMousePos: {
        int16_t h = 0, v = 0;
        api->DVBR_GetMouseRmPos(&h, &v);
        a.ints = { h, v };
        break;
    }
    case pyproto::kMyRank:
        a.ints = { api->DVBR_GetMyRank() };
        break;
    case pyproto::kMyGroup:
        api->DVBR_GetMyGroup(text);
        a.strings = { pyproto::MacRomanToUtf8(text) };
        break;
    case pyproto::kIsRegistered:
        a.ints = { api->DVBR_IsRegistered() ? 1 : 0 };
        break;
    case pyproto::kNumProps:
        a.ints = { api->DVBR_NumProps() };
        break;
    case pyproto::kTopProp: {
        uint32_t id[pyproto::kPropIDInts] = {};
        // No prop worn: no answer, which the script sees as None.
        if (api->DVBR_GetTopPropID(id) == 0 && std::any_of(std::begin(id), std::end(id), [](uint32_t v) { return v != 0; }))
            a.ints.assign(std::begin(id), std::end(id));
        break;
    }
    case pyproto::kHaveProp: {
        uint32_t id[pyproto::kPropIDInts] = {};
        // An id with too few integers is answered with 0, "not owned", without asking the program.
        a.ints = { PropID(q, 1, id) && api->DVBR_HaveProp(id) ? 1 : 0 };
        break;
    }
    case pyproto::kSpotRect: {
        Rect r {};
        if (api->DVBR_GetSpotRect(int16_t(arg), &r) == 0)
            a.ints = { r.left, r.top, r.right, r.bottom };
        break;
    }
    case pyproto::kSpotDest: {
        uint16_t room = 0;
        if (api->DVBR_GetSpotDest(int16_t(arg), &room) == 0)
            a.ints = { room };
        break;
    }
    }
    (void)pyproto::Send(w->fd, a); // A host that went away is found at the next read.
}

// One brelm.draw command on the current port (the room being drawn).
void Draw(BrmApi* api, MessageRec const& m)
{
    // Operands start at index 2, after the action kind and the drawing command. A missing one
    // reads as 0, so building r is harmless for commands that have no rectangle.
    auto num = [&](size_t i) { return int16_t(i < m.ints.size() ? m.ints[i] : 0); };
    // Scripts name rectangles left, top, right, bottom.
    Rect const r { num(3), num(2), num(5), num(4) };
    switch (m.ints.size() > 1 ? m.ints[1] : 0) {
    case pyproto::kForeColor:
        api->DVF_RGBForeColor(num(2), num(3), num(4));
        break;
    case pyproto::kBackColor:
        api->DVF_RGBBackColor(num(2), num(3), num(4));
        break;
    case pyproto::kPenSize:
        api->DVF_PenSize(num(2), num(3));
        break;
    case pyproto::kMoveTo:
        api->DVF_MoveTo(num(2), num(3));
        break;
    case pyproto::kLineTo:
        api->DVF_LineTo(num(2), num(3));
        break;
    case pyproto::kFrameRect:
        api->DVF_FrameRect(&r);
        break;
    case pyproto::kFillRect:
        api->DVF_FillRect(&r);
        break;
    case pyproto::kFrameOval:
        api->DVF_FrameOval(&r);
        break;
    case pyproto::kFillOval:
        api->DVF_FillOval(&r);
        break;
    case pyproto::kText:
        if (!m.strings.empty())
            api->DVF_DrawString(ToMac(m.strings[0]).c_str());
        break;
    case pyproto::kFont:
        if (!m.strings.empty()) {
            int16_t font = 0;
            api->DVF_GetFNum(ToMac(m.strings[0]).c_str(), &font);
            api->DVF_TextFont(font);
        }
        break;
    case pyproto::kTextSize:
        api->DVF_TextSize(num(2));
        break;
    }
}

// send_data: the host's checks are its script's to skip, so the limits are checked again here.
void SendData(WindowRec* w, std::string const& script, MessageRec const& m)
{
    auto refuse = [&](char const* why) { Log(w, "Script " + script + ": send_data refused: " + why, true); };
    if (m.ints.size() < 2 || m.strings.size() != 2)
        return refuse("no type or data");
    // Converted before it is measured, so the limit counts characters: an accented letter takes
    // two bytes in UTF-8 but one in Mac Roman. The data itself is passed on byte for byte.
    std::string const type = ToMac(m.strings[0]);
    if (type.empty() || type.size() > pyproto::kMaxDataType)
        return refuse("a data type is 1 to 16 characters");
    std::string const& data = m.strings[1];
    if (data.size() > pyproto::kMaxSendData)
        return refuse("more than 65536 bytes of data");
    std::vector<uint32_t> ids;
    // ints[0] is the action kind and ints[1] a flag, so the ids begin at index 2. With none, the
    // call gets a count of 0 and a null list.
    for (size_t i = 2; i < m.ints.size(); ++i)
        ids.push_back(uint32_t(m.ints[i]));
    int32_t const sent = w->api->DVBR_SendData(type.c_str(), uint8_t(m.ints[1] != 0), uint16_t(ids.size()),
        ids.empty() ? nullptr : ids.data(), uint32_t(data.size()), data.empty() ? nullptr : data.data(), 1);
    if (sent != 0)
        Log(w, "Script " + script + ": send_data failed (error " + std::to_string(sent) + ")", true);
}

// Carries out one queued action after its handler has finished. Text is converted to Mac Roman
// here; a missing string reads as empty and a missing number as 0. script is passed by name, for
// messages only, since an action may already have deleted the script itself.
void RunAction(WindowRec* w, std::string const& script, MessageRec const& m)
{
    BrmApi* api = w->api;
    auto text = [&](size_t i) { return i < m.strings.size() ? ToMac(m.strings[i]) : std::string(); };
    auto num = [&](size_t i) { return i < m.ints.size() ? m.ints[i] : 0; };
    switch (m.ints[0]) {
    case pyproto::kSay:
        api->DVBR_Say(text(0).c_str());
        break;
    case pyproto::kWhisper: {
        uint32_t const id = uint32_t(num(1));
        api->DVBR_Whisper(1, &id, text(0).c_str());
        break;
    }
    case pyproto::kLocalMsg:
        api->DVBR_LocalMsg(text(0).c_str());
        break;
    case pyproto::kStatus:
        api->DVBR_StatusMsg(text(0).c_str(), 0);
        break;
    case pyproto::kLogLine:
        api->DVBR_LogStr(text(0).c_str());
        break;
    case pyproto::kLogError:
        api->DVBR_LogErrStr(text(0).c_str());
        break;
    case pyproto::kRoomMsg:
        api->DVBR_RoomMsg(text(0).c_str());
        break;
    case pyproto::kGotoRoom:
        api->DVBR_GotoRoom(int16_t(num(1)));
        break;
    case pyproto::kSetPos:
        api->DVBR_SetPos(int16_t(num(1)), int16_t(num(2)));
        break;
    case pyproto::kHitSpot:
        api->DVBR_HitSpot(int16_t(num(1)));
        break;
    case pyproto::kSetSpotState:
        api->DVBR_SetSpotState(int16_t(num(1)), int16_t(num(2)), 0);
        break;
    case pyproto::kLockSpot:
        api->DVBR_LockSpot(int16_t(num(1)), uint8_t(num(2) != 0));
        break;
    case pyproto::kFace:
        api->DVBR_Face(uint16_t(num(1)));
        break;
    case pyproto::kFaceColor:
        api->DVBR_FaceColor(int16_t(num(1)), int16_t(num(2)), int16_t(num(3)));
        break;
    case pyproto::kDraw:
        Draw(api, m);
        break;
    case pyproto::kDirtyRect: {
        // The same reordering as in Draw, but one index lower because no drawing command precedes
        // the operands.
        Rect const r { int16_t(num(2)), int16_t(num(1)), int16_t(num(4)), int16_t(num(3)) };
        api->DVBR_DirtyRect(&r);
        break;
    }
    case pyproto::kDonProp:
        if (uint32_t id[pyproto::kPropIDInts]; PropID(m, 1, id))
            api->DVBR_DonProp(id);
        break;
    case pyproto::kDoffProp:
        api->DVBR_DoffProp();
        break;
    case pyproto::kSetProps: {
        // Whole ids only, and never more than the array below holds. With five integers to an id,
        // a message of 13 gives (13 - 1) / 5 = 2 ids and the last two integers are ignored.
        size_t const count = std::min((m.ints.size() - 1) / pyproto::kPropIDInts, pyproto::kMaxSetProps);
        uint32_t ids[pyproto::kMaxSetProps][pyproto::kPropIDInts] = {};
        for (size_t i = 0; i < count; ++i)
            for (size_t k = 0; k < pyproto::kPropIDInts; ++k)
                ids[i][k] = uint32_t(m.ints[1 + i * pyproto::kPropIDInts + k]);
        api->DVBR_SetProp(uint16_t(count), ids);
        break;
    }
    case pyproto::kRemoveProp:
        if (uint32_t id[pyproto::kPropIDInts]; PropID(m, 1, id))
            api->DVBR_RemoveProp(id);
        break;
    case pyproto::kClearProps:
        api->DVBR_ClearProps();
        break;
    case pyproto::kDropProp:
        api->DVBR_DropProp(int16_t(num(1)), int16_t(num(2)));
        break;
    case pyproto::kPutProp:
        // The position follows the id, which starts at index 1. The fixed indexes 6 and 7 fit an
        // id of five integers and must change together with kPropIDInts.
        if (uint32_t id[pyproto::kPropIDInts]; PropID(m, 1, id))
            api->DVBR_PutProp(id, int16_t(num(6)), int16_t(num(7)));
        break;
    case pyproto::kDirtyUser:
        api->DVBR_DirtyUserRgn(uint32_t(num(1)));
        break;
    case pyproto::kPlaySound:
        if (!m.strings.empty())
            if (int32_t const played = api->DVBR_PlaySound(text(0).c_str()); played != 0)
                Log(w, "Script " + script + ": play_sound " + m.strings[0] + " failed (error " + std::to_string(played) + ")", true);
        break;
    case pyproto::kSendData:
        SendData(w, script, m);
        break;
    }
}

// Runs a handler: the host's answer (kind and value) when it finished in time, else nothing.
// Queries are answered while it runs; its actions run after it, in order.
bool Run(WindowRec* w, BrmRefCon handle, pyproto::Handler handler, std::vector<int32_t> ints,
         std::vector<std::string> strings, MessageRec* done)
{
    auto it = w->scripts.find(int32_t(handle));
    // An unknown or muted script, a handler the script lacks or a host that is down ends here
    // without any traffic. Entry points then report 0 and leave their output arguments alone.
    if (it == w->scripts.end() || it->second.muted || !(it->second.handlers & (1u << handler)) || !w->usable)
        return false;
    // Every call starts with the script's id and the handler's number; the event's own values
    // follow, so a spot hit on 7 is sent as id, handler, 7.
    ints.insert(ints.begin(), { int32_t(handle), int32_t(handler) });
    // The handler never started, so the script is not blamed: the host is restarted without muting
    // it, and this event is not sent again.
    if (!pyproto::Send(w->fd, { pyproto::kCall, std::move(ints), std::move(strings) })) {
        Restart(w);
        return false;
    }
    int const cpuBudget = handler == pyproto::kRender ? kRenderCpuBudgetMs : kCpuBudgetMs;
    // The host's processor time adds up over its whole life, so the reading at the start of the
    // call is what makes the budget count per call.
    long const cpuStart = CpuMs(w->statFd);
    auto const wallStart = std::chrono::steady_clock::now();
    std::vector<MessageRec> actions;
    size_t draws = 0;
    size_t queued = 0;
    bool overflowed = false;
    for (;;) {
        MessageRec m;
        int r = Await(w, &m, cpuBudget, cpuStart, wallStart, kWallBudgetMs);
        if (r != 0) {
            // Muting has to come before Restart, which would otherwise prepare the same script
            // again. Returning here also discards the queued actions, so a script that was stopped
            // leaves none of them half carried out.
            std::string const name = it->second.name;
            it->second.muted = true;
            Log(w, "Script " + name + " stopped: " + (r == 1 ? "it ran too long" : "its host crashed"), true);
            Restart(w);
            return false;
        }
        if (m.type == pyproto::kQuery)
            Answer(w, m);
        else if (m.type == pyproto::kAction && m.ints[0] == pyproto::kDraw) {
            // Drawing is kept only while drawing, and only so much of it.
            if (handler == pyproto::kRender && draws++ < pyproto::kMaxDrawCommands)
                actions.push_back(std::move(m));
        } else if (m.type == pyproto::kAction) {
            // What waits for the handler's end is bounded, so a script that queues in a loop
            // costs the program no more than this.
            size_t size = m.ints.size() * sizeof(int32_t);
            for (std::string const& s : m.strings)
                size += s.size();
            // A dropped action leaves the total unchanged, so a later, smaller one may still fit.
            // An action of 3 integers and a 100-byte string counts as 112 bytes.
            if (queued + size <= pyproto::kMaxQueuedActionBytes) {
                queued += size;
                actions.push_back(std::move(m));
            } else if (!overflowed) {
                // Logs the overflow once per call, or a looping script would flood the log instead
                // of the queue.
                overflowed = true;
                Log(w, "Script " + it->second.name + ": actions past 4 MiB in one call are dropped", true);
            }
        }
        else if (m.type == pyproto::kLog)
            Log(w, m.strings[0], m.ints[0] != 0);
        else if (m.type == pyproto::kDone) {
            *done = std::move(m);
            break;
        } else {
            // A well-formed message that has no place during a call, such as a second kReady, is
            // treated like a crash: the two sides no longer agree on whose turn it is.
            it->second.muted = true;
            Log(w, "Script host sent a bad message: out of turn", true);
            Restart(w);
            return false;
        }
    }
    // An action may change the room and so delete this script: its name is kept apart.
    std::string const name = it->second.name;
    // The host has sent kDone and is idle by now, so an action that leads to another script call
    // does not find it in the middle of a handler. The actions also run before the caller looks at
    // done.
    for (MessageRec const& a : actions)
        RunAction(w, name, a);
    return true;
}

WindowRec* Window(BrmRefCon refcon)
{
    return reinterpret_cast<WindowRec*>(refcon);
}

// ints[0] tells the kind of the handler's result: 1 a string, 2 a number, 3 a truth value. Only
// kind 3 counts here, so a result of kind 2 is not "true" even when its value is 1.
bool Truth(MessageRec const& done)
{
    return done.ints[0] == 3 && done.ints[1] != 0;
}

// A chat text the script may have replaced: a str replaces it ("" swallows it).
void Replace(MessageRec const& done, char* text)
{
    if (done.ints[0] != 1)
        return;
    std::string const mac = ToMac(done.strings[0]);
    size_t const n = mac.size() < BRM_SCRIPT_TEXT_SIZE - 1 ? mac.size() : BRM_SCRIPT_TEXT_SIZE - 1;
    std::memcpy(text, mac.data(), n);
    text[n] = 0;
}

}

// Names the plugin and its language and fixes the host's path inside the bundle. A missing or
// non-executable host makes it answer non-zero at once, before any script is offered.
PY_EXPORT int32_t BRM_Init(PlModuleInfoRec* info, const char* bundlePath)
{
    std::snprintf(info->name, sizeof info->name, "%s", "Python Scripting");
    std::snprintf(info->scriptLanguage, sizeof info->scriptLanguage, "%s", "Python");
    g_hostPath = std::string(bundlePath ? bundlePath : "") + "/Contents/Linux/brelm-script-host";
    return access(g_hostPath.c_str(), X_OK) == 0 ? 0 : -43;
}

// The record belongs to the caller's refcon until BRM_KillRefCon deletes it. No host is started
// yet.
PY_EXPORT int32_t BRM_GetRefCon(BrmApi* api, uint32_t, BrmRefCon* refcon)
{
    auto* w = new WindowRec;
    w->api = api;
    *refcon = reinterpret_cast<BrmRefCon>(w);
    return 0;
}

// Takes the record back and frees it after killing its host, so the refcon and all its script ids
// are dead afterwards. A null refcon is accepted.
PY_EXPORT int32_t BRM_KillRefCon(BrmApi*, BrmRefCon refcon)
{
    std::unique_ptr<WindowRec> w(Window(refcon));
    if (w)
        Stop(w.get());
    return 0;
}

// *script is written only on success. The new script enters the map only after the host accepted
// it, so a Restart on failure brings back the others and not this one.
PY_EXPORT int32_t BRM_PrepScript(BrmRefCon refcon, char* name, char* fileName, char* text, BrmRefCon* script)
{
    WindowRec* w = Window(refcon);
    if (!w || !text)
        return -50;
    if (!EnsureHost(w))
        return -1;
    ScriptRec s;
    // A null or empty name falls back to the file name, and that to a fixed word when it is null.
    // This is the name the log messages use.
    s.name = name && name[0] ? name : fileName ? fileName : "script";
    s.text = pyproto::MacRomanToUtf8(text);
    int32_t const id = w->nextId++;
    if (int32_t r = PrepareInHost(w, id, &s); r != 0) {
        // A script refused with a traceback leaves the host running and the others untouched. Only
        // when the attempt cost the host itself must it be started again for them.
        if (!w->usable)
            Restart(w);
        return r;
    }
    w->scripts[id] = std::move(s);
    *script = BrmRefCon(id);
    return 0;
}

PY_EXPORT int32_t BRM_ScriptDel(BrmRefCon refcon, BrmRefCon script)
{
    WindowRec* w = Window(refcon);
    if (!w)
        return 0;
    // Removed here first, so that a later Restart cannot bring it back. Erasing an unknown id does
    // nothing.
    w->scripts.erase(int32_t(script));
    if (w->usable)
        (void)pyproto::Send(w->fd, { pyproto::kDelete, { int32_t(script) }, {} }); // A lost host forgets it too.
    return 0;
}

// event points to a PlScriptEventRec, whose kind decides which part of the union is valid. Other
// kinds are ignored. *handled is only ever set to 1, never cleared, so the caller must initialise
// it.
PY_EXPORT int32_t BRM_ScriptEvent(BrmRefCon refcon, void* event, uint8_t* handled, BrmRefCon script)
{
    auto const* e = static_cast<PlScriptEventRec const*>(event);
    MessageRec done;
    bool ran = false;
    if (e->kind == kBrmScriptKey)
        ran = Run(Window(refcon), script, pyproto::kKeyDown,
                  { e->u.key.charCode, e->u.key.keyCode, e->u.key.modifiers }, {}, &done);
    else if (e->kind == kBrmScriptMouseDown || e->kind == kBrmScriptMouseUp)
        ran = Run(Window(refcon), script, e->kind == kBrmScriptMouseDown ? pyproto::kMouseDown : pyproto::kMouseUp,
                  { e->u.where.h, e->u.where.v }, {}, &done);
    if (ran && Truth(done))
        *handled = 1;
    return 0;
}

PY_EXPORT int32_t BRM_ScriptSignOn(BrmRefCon refcon, BrmRefCon script)
{
    MessageRec done;
    Run(Window(refcon), script, pyproto::kSignOn, {}, {}, &done);
    return 0;
}

PY_EXPORT int32_t BRM_ScriptEnter(BrmRefCon refcon, uint32_t userID, BrmRefCon script)
{
    MessageRec done;
    // User ids cross as signed integers with their bits kept: 3000000000 travels as -1294967296
    // and becomes 3000000000 again when a query or action casts it back.
    Run(Window(refcon), script, pyproto::kEnter, { int32_t(userID) }, {}, &done);
    return 0;
}

PY_EXPORT int32_t BRM_ScriptLeave(BrmRefCon refcon, uint32_t userID, BrmRefCon script)
{
    MessageRec done;
    Run(Window(refcon), script, pyproto::kLeave, { int32_t(userID) }, {}, &done);
    return 0;
}

// Port and device are unused because the drawing calls work on the current port. Run carries out
// the queued drawing before it returns, so that port must stay current for the whole call. *stop
// is only ever set, as with *handled.
PY_EXPORT int32_t BRM_ScriptRender(BrmRefCon refcon, GrafPtr, GDHandle, int32_t layer, BrmRefCon script, uint8_t* stop)
{
    MessageRec done;
    if (Run(Window(refcon), script, pyproto::kRender, { layer }, {}, &done) && Truth(done))
        *stop = 1;
    return 0;
}

PY_EXPORT int32_t BRM_ScriptInChat(BrmRefCon refcon, uint32_t speaker, char* text, BrmRefCon script)
{
    MessageRec done;
    // When Run gives nothing, because the script lacks the handler, is muted or was stopped, the
    // line passes through unchanged.
    if (Run(Window(refcon), script, pyproto::kInChat, { int32_t(speaker) }, { pyproto::MacRomanToUtf8(text) }, &done))
        Replace(done, text);
    return 0;
}

PY_EXPORT int32_t BRM_ScriptOutChat(BrmRefCon refcon, char* text, BrmRefCon script)
{
    MessageRec done;
    if (Run(Window(refcon), script, pyproto::kOutChat, {}, { pyproto::MacRomanToUtf8(text) }, &done))
        Replace(done, text);
    return 0;
}

PY_EXPORT int32_t BRM_ScriptSpotHit(BrmRefCon refcon, int16_t spotID, BrmRefCon script)
{
    MessageRec done;
    Run(Window(refcon), script, pyproto::kSpotHit, { spotID }, {}, &done);
    return 0;
}

PY_EXPORT int32_t BRM_ScriptSpotHitEx(BrmRefCon refcon, int16_t spotID, BrmRefCon script)
{
    MessageRec done;
    Run(Window(refcon), script, pyproto::kSpotHitEx, { spotID }, {}, &done);
    return 0;
}

// The script receives the proposed state and may answer with another number, cut to 16 bits: 65537
// would become 1. Any other kind of result keeps *state.
PY_EXPORT int32_t BRM_ScriptStateChange(BrmRefCon refcon, int16_t spotID, int16_t* state, BrmRefCon script)
{
    MessageRec done;
    if (Run(Window(refcon), script, pyproto::kStateChange, { spotID, *state }, {}, &done) && done.ints[0] == 2)
        *state = int16_t(done.ints[1]);
    return 0;
}
