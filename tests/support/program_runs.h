#pragma once
// Runs of the real program (build/brelm) as child processes beside a world the test steps: each
// run in a home of its own, so two programs can be in one world at once.

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ProgramRunRec {
    // The run's home: HOME, and the XDG folders "config", "data" and "cache" below it; also its
    // working folder, where its stderr goes (file "stderr").
    std::string home;
    std::vector<std::string> args; // After the program's name.
    std::vector<std::pair<std::string, std::string>> env; // More variables.
};

// Starts every run, then calls step (the world's polling) every few milliseconds until all have
// ended. A run still going after limit is killed (a fault of the test's own making: the scripts
// end themselves). The exit statuses in the order of runs; -1 for a run ended by a signal.
std::vector<int> RunPrograms(std::vector<ProgramRunRec> const& runs, std::function<void()> const& step,
    std::chrono::seconds limit = std::chrono::seconds(120));

// A whole file ("" when it cannot be read).
std::string ReadWholeFile(std::string const& path);

}
