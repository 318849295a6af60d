// Writes the demo world's room descriptions and pictures (drawn by our own code) into a folder,
// once at build time, so the demo world serves finished files and starts at once.
//
//   demogen DIR
//
// Each file goes to DIR/NAME (folders made as needed) through a temporary name, so a run that
// fails part way never leaves a cut file under a real name. Status 1 with the reason on failure.

#include "support/demo_props.h"
#include "support/demo_rooms.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: demogen DIR\n");
        return 2;
    }
    std::filesystem::path const dir = argv[1];
    std::vector<testsupport::DemoFileRec> files = testsupport::DemoRoomFiles();
    // The props the bot wears and the rooms hold, under "props/".
    for (testsupport::DemoPropFileRec const& prop : testsupport::DemoPropFiles())
        files.push_back({ "props/" + prop.name, std::string(prop.bytes.begin(), prop.bytes.end()) });
    for (testsupport::DemoFileRec const& file : files) {
        std::filesystem::path const path = dir / file.name;
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) {
            std::fprintf(stderr, "demogen: mkdir(%s): %s\n", path.parent_path().c_str(), ec.message().c_str());
            return 1;
        }
        std::string const temporary = path.string() + ".tmp";
        std::FILE* out = std::fopen(temporary.c_str(), "wb");
        if (!out) {
            std::fprintf(stderr, "demogen: fopen(%s): %s\n", temporary.c_str(), std::strerror(errno));
            return 1;
        }
        bool written = std::fwrite(file.body.data(), 1, file.body.size(), out) == file.body.size();
        written = std::fclose(out) == 0 && written;
        if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
            std::fprintf(stderr, "demogen: write(%s): %s\n", path.c_str(), std::strerror(errno));
            std::remove(temporary.c_str());
            return 1;
        }
    }
    return 0;
}
