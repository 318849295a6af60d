/*
 * Forks one child per run, gives each its own home and environment and executes the program there,
 * while the parent alternates between collecting ended children and calling the test's step.
 * Everything happens on the calling thread, so step must return for ends and the time limit to be
 * noticed.
 */
#include "support/program_runs.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

// Runs in the forked child and leaves only by execv or _exit, so the parent's exit handlers never
// run twice. Status 126 means the home could not be set up, 127 that the program could not be
// started.
[[noreturn]] void RunChild(ProgramRunRec const& run)
{
    std::string const err = run.home + "/stderr";
    if (!std::freopen(err.c_str(), "w", stderr) || chdir(run.home.c_str()) != 0)
        _exit(126);
    setenv("HOME", run.home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (run.home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (run.home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (run.home + "/cache").c_str(), 1);
    // No maker's services: their addresses lead nowhere.
    setenv("BRELM_WEB_BASE", "http://127.0.0.1:1", 1);
    setenv("BRELM_COMMUNITY", "none", 1);
    // The run's own variables come last, so they can replace any set above.
    for (auto const& [name, value] : run.env)
        setenv(name.c_str(), value.c_str(), 1);
    std::string program = std::string(BRELM_BINARY_DIR) + "/brelm";
    std::vector<char*> argv { program.data() };
    for (auto const& a : run.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

}

std::vector<int> RunPrograms(std::vector<ProgramRunRec> const& runs, std::function<void()> const& step,
    std::chrono::seconds limit)
{
    std::vector<pid_t> pids;
    std::vector<int> statuses(runs.size(), -1);
    for (ProgramRunRec const& run : runs) {
        // Text still in stdio buffers would be copied into the child by fork.
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0)
            RunChild(run);
        pids.push_back(pid);
    }
    auto const end = std::chrono::steady_clock::now() + limit;
    size_t running = 0;
    for (pid_t pid : pids)
        running += pid > 0;
    while (running > 0) {
        for (size_t i = 0; i < pids.size(); ++i) {
            int status = 0;
            // WNOHANG keeps the loop free to step. A pid of 0 is already collected, and -1 is a
            // failed fork, whose status stays -1.
            if (pids[i] <= 0 || waitpid(pids[i], &status, WNOHANG) != pids[i])
                continue;
            statuses[i] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pids[i] = 0;
            --running;
        }
        if (running > 0 && std::chrono::steady_clock::now() > end) {
            for (pid_t& pid : pids) {
                if (pid > 0) {
                    // The blocking wait after the kill leaves no zombie behind.
                    kill(pid, SIGKILL);
                    (void)waitpid(pid, nullptr, 0); // Ignored: its status stays -1.
                    pid = 0;
                }
            }
            break;
        }
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return statuses;
}

std::string ReadWholeFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}
