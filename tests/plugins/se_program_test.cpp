// The real program, headless in a fresh home: the World menu's Edit Personal Script opens the
// personal script in the script editor, and its Save writes "cyborg.py".

#include "support/program_prefs.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string ReadAll(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int RunProgram(testsupport::TempHome const& home, std::vector<std::string> const& args, std::string const& errPath)
{
    // An empty plugins folder: the editor needs no plugin.
    for (char const* folder : { "data", "data/brelm", "data/brelm/plugins" })
        (void)mkdir(home.Path(folder).c_str(), 0700); // Ignored: an existing folder is as good.
    pid_t pid = fork();
    if (pid == 0) {
        FILE* f = std::freopen(errPath.c_str(), "w", stderr);
        (void)f;
        if (chdir(home.Root().c_str()) != 0)
            _exit(126);
        setenv("BRELM_WEB_BASE", "http://127.0.0.1:1", 1);
        setenv("BRELM_COMMUNITY", "none", 1);
        std::string program = std::string(BRELM_BINARY_DIR) + "/brelm";
        std::vector<char*> argv { program.data() };
        for (auto const& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}

TEST(SeProgram, EditPersonalScriptOpensTheEditorAndSaveWritesTheFile)
{
    testsupport::TempHome home;
    testsupport::WritePrefsWithoutAutoConnect();
    (void)mkdir(home.Path("config").c_str(), 0700);
    (void)mkdir(home.Path("config/brelm").c_str(), 0700);
    std::ofstream(home.Path("config/brelm/cyborg.py"), std::ios::binary) << "y = 2\n" << '\0';
    std::ofstream(home.Path("s")) << "wait-status Ready\nchoose World|Edit Personal Script\nwait-window Cyborg.py\n"
                                     "type x = 1\nkey return\nclick-button Save\nsleep 300\nquit\n";
    std::string const err = home.Path("stderr");
    EXPECT_EQ(RunProgram(home, { "--headless", "--script", "s" }, err), 0) << ReadAll(err);
    EXPECT_EQ(ReadAll(home.Path("config/brelm/cyborg.py")), std::string("x = 1\ny = 2\n") + '\0');
}
