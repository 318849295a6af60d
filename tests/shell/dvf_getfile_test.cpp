// The framework's open-file chooser: which items its filter lists, and a choice made by typing
// into the real chooser on the headless screen.

#include "app/headless_script.h"
#include "shell/dvf_files.h"
#include "support/headless_screen.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Tests the open-file chooser at two levels. The filter is first called directly with made-up
// items, to fix which of them a list of types and extensions lets through. The chooser is then run
// for real in a temporary home folder, where a script types the answers and DVF_GetFile returns
// once the dialog is closed. The second call in that test depends on the first, because the
// chooser remembers the folder of the last choice.
TEST(DvfGetFile, TheFilterListsFoldersListedTypesAndExactExtensions)
{
    // The order matters: a filter with count 2 sees just JPEG and PNGf, so a GIFf item is refused
    // although it stands in the array.
    OSType const types[] = { FourCC("JPEG"), FourCC("PNGf"), FourCC("GIFf"), FourCC("mAst"), FourCC("RmTp") };
    // Extensions are separated by zero bytes. The written \0 at the end and the literal's own
    // terminator leave two zero bytes after the last one.
    char const extensions[] = "jpg\0png\0prp\0";
    struct Case {
        char const* name;
        DvfFileFilterRec filter;
        NavFileItemRec item;
        bool shown;
    };
    DvfFileFilterRec const withList { 2, types, extensions };
    DvfFileFilterRec const typesOnly { 5, types, nullptr };
    DvfFileFilterRec const anything { 0, nullptr, nullptr };
    // Count -1 with no type array leaves the decision to the extension list, so even a TEXT item
    // is judged by its name.
    DvfFileFilterRec const anyTypeWithList { -1, nullptr, "rmt\0" };
    Case const cases[] = {
        { "a folder always", withList, { "photos", true, 0 }, true },
        { "a listed type", withList, { "noname", false, FourCC("PNGf") }, true },
        { "an unlisted type beyond the count", withList, { "noname", false, FourCC("GIFf") }, false },
        { "an extension", withList, { "a.b.png", false, 0 }, true },
        { "only the last dot counts", withList, { "a.png.txt", false, 0 }, false },
        { "extensions are case-sensitive", withList, { "A.PNG", false, 0 }, false },
        { "exactly, not a prefix", withList, { "a.pn", false, 0 }, false },
        { "exactly, not longer", withList, { "a.pngx", false, 0 }, false },
        { "no dot", withList, { "png", false, 0 }, false },
        { "a dot at the end", withList, { "a.", false, 0 }, false },
        { "the list only", anyTypeWithList, { "room.rmt", false, 0 }, true },
        { "the list only, other", anyTypeWithList, { "room.rmd", false, FourCC("TEXT") }, false },
        { "types only: the first four", typesOnly, { "x", false, FourCC("mAst") }, true },
        { "types only: the fifth is ignored", typesOnly, { "x", false, FourCC("RmTp") }, false },
        { "types only: extensions do not count", typesOnly, { "x.png", false, 0 }, false },
        { "no types: everything", anything, { "x.anything", false, FourCC("TEXT") }, true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NavFilterProc(&c.item, const_cast<DvfFileFilterRec*>(&c.filter)) != 0, c.shown);
    }
}

TEST(DvfGetFile, ATypedChoiceComesBackAsAFileSpecificationAndCancelAsNone)
{
    testsupport::TempHome home { "brelm-getfile" };
    HeadlessScreen screen;
    ASSERT_TRUE(screen.ok());
    std::filesystem::path const dir = home.Path("rooms");
    std::filesystem::create_directories(dir);
    // The temporary streams close at the end of their statements, so both files are complete
    // before the chooser lists the folder.
    std::ofstream(dir / "harbour.rmt") << "<roomdesc/>";
    std::ofstream(dir / "harbour.txt") << "notes";
    // The headless script answers as a user would: from the home folder into "rooms", then the
    // text file (not listed, refused), then the room.
    std::vector<app::HsCommandRec> commands;
    std::string error;
    ASSERT_TRUE(app::HsParseScript("wait-window Open\ntype rooms\nkey return\ntype harbour.txt\nkey return\n"
                                   "type harbour.rmt\nclick-button Open\n", &commands, &error)) << error;
    // Static because the callback below has no captures and can reach nothing local.
    static std::string s_failure;
    s_failure.clear();
    app::HsStart(std::move(commands), 5000, [](char const* m) { s_failure = m; });
    OSType const roomType = FourCC("RmTp");
    OpenFileReply reply;
    // Neither 0 nor 1, so the check for 1 below shows that the call itself set the field.
    reply.chosen = 9;
    DVF_GetFile(1, &roomType, &reply, "rmt\0");
    EXPECT_TRUE(app::HsFinished());
    EXPECT_TRUE(s_failure.empty()) << s_failure;
    // The script is stopped before the second chooser, which is answered by a wait hook instead.
    app::HsStop();
    ASSERT_EQ(reply.chosen, 1);
    char name[64];
    DVF_GetSpecFName(&reply.file, name);
    EXPECT_STREQ(name, "harbour.rmt");
    std::string path;
    ASSERT_EQ(platform::SpecToPath(reply.file, &path), noErr);
    EXPECT_EQ(std::filesystem::path(path), dir / "harbour.rmt");

    // The next chooser opens where the last choice was made; Cancel chooses nothing.
    static std::string s_folderShown;
    s_folderShown.clear();
    platform::SetWaitHook([] {
        // The hook may run many times while the dialog waits. The empty check makes it note the
        // folder and press Cancel at the first chance and do nothing after that.
        if (DialogRef d = platform::FrontModalDialog(); d && s_folderShown.empty()) {
            s_folderShown = d->items[4].text;
            (void)platform::ClickDialogButton("Cancel");
        }
    });
    DVF_GetFile(1, &roomType, &reply, "rmt\0");
    platform::SetWaitHook(nullptr);
    // The reply still held 1 from the first choice, so 0 here was written by the cancelled call.
    EXPECT_EQ(reply.chosen, 0);
    EXPECT_EQ(s_folderShown, dir.string());
}

}
