// The one atomic file writer and the bounded reader: a failure at any point leaves the old file
// whole and names the failure; the new file has the mode asked for; reads stop at their bound.

#include "platform/files/file_write.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class FileWrite : public ::testing::Test {
protected:
    void TearDown() override { platform::InjectWriteFault(platform::WriteFaultKind::none); }

    std::string path(char const* leaf) const { return m_home.Path(leaf); }

    static std::string slurp(std::string const& p)
    {
        std::ifstream in(p, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), {} };
    }

    static int mode(std::string const& p)
    {
        struct stat sb {};
        stat(p.c_str(), &sb);
        return int(sb.st_mode & 07777);
    }

    // Only the target itself is left in its folder: no temporary file survives a failure.
    size_t filesIn(std::string const& folder) const
    {
        return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    testsupport::TempHome m_home { "brelm-write" };
};

TEST_F(FileWrite, EachFailureLeavesTheOldFileWholeAndNamesItsCause)
{
    struct Case {
        platform::WriteFaultKind fault;
        OSErr expected;
    } const cases[] = {
        { platform::WriteFaultKind::shortWrite, dskFulErr },
        { platform::WriteFaultKind::noSpace, dskFulErr },
        { platform::WriteFaultKind::syncFails, ioErr },
        { platform::WriteFaultKind::renameFails, permErr },
    };
    std::string const target = path("store");
    ASSERT_EQ(platform::WriteFileAtomic(target, std::string("the old contents")), noErr);
    std::string const big(200000, 'n'); // Several writes' worth, so a short write stops mid-file.
    size_t const files = filesIn(m_home.Root());
    for (auto const& c : cases) {
        SCOPED_TRACE(int(c.fault));
        platform::InjectWriteFault(c.fault);
        EXPECT_EQ(platform::WriteFileAtomic(target, big), c.expected);
        EXPECT_EQ(slurp(target), "the old contents");
        EXPECT_EQ(filesIn(m_home.Root()), files);
    }
    // The fault was used up: the next write goes through.
    EXPECT_EQ(platform::WriteFileAtomic(target, big), noErr);
    EXPECT_EQ(slurp(target), big);
}

TEST_F(FileWrite, ModesLinksAndTails)
{
    std::string const target = path("secret");
    ASSERT_EQ(platform::WriteFileAtomic(target, std::string("a")), noErr);
    EXPECT_EQ(mode(target), 0600);
    chmod(target.c_str(), 0644);
    // A file that may hold passwords is 0600 whatever mode an earlier file had...
    ASSERT_EQ(platform::WriteFileAtomic(target, std::string("b")), noErr);
    EXPECT_EQ(mode(target), 0600);
    // ...unless the caller keeps the old mode on purpose.
    chmod(target.c_str(), 0640);
    platform::AtomicWriteRec keep;
    keep.keepMode = true;
    ASSERT_EQ(platform::WriteFileAtomic(target, std::string("c"), keep), noErr);
    EXPECT_EQ(mode(target), 0640);

    // A symbolic link is written through: the link stays, its target changes.
    std::string const link = path("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(platform::WriteFileAtomic(link, std::string("through")), noErr);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(slurp(target), "through");

    // A tail is carried from the old file, and the new file comes back open and locked.
    ASSERT_EQ(platform::WriteFileAtomic(target, std::string("HEAD-and-tail")), noErr);
    int old = open(target.c_str(), O_RDONLY);
    ASSERT_GE(old, 0);
    platform::AtomicWriteRec tail;
    tail.oldFd = old;
    tail.keepTail = true;
    tail.lock = true;
    int fd = -1;
    ASSERT_EQ(platform::WriteFileAtomic(target, "head", 4, tail, &fd), noErr);
    close(old);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(slurp(target), "head-and-tail");
    int other = open(target.c_str(), O_RDONLY);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    close(fd);

    // A folder where the file belongs is refused and left alone.
    fs::create_directory(path("folder"));
    EXPECT_EQ(platform::WriteFileAtomic(path("folder"), std::string("x")), fnfErr);
    EXPECT_TRUE(fs::is_directory(path("folder")));
    EXPECT_EQ(platform::WriteFileAtomic(path("missing/file"), std::string("x")), dirNFErr);
}

TEST_F(FileWrite, BoundedReadsStopAtTheirBound)
{
    std::string const target = path("data");
    ASSERT_EQ(platform::WriteFileAtomic(target, std::string("0123456789")), noErr);
    std::vector<uint8_t> out;
    EXPECT_EQ(platform::ReadFileBounded(target, 10, &out), noErr);
    EXPECT_EQ(out.size(), 10u);
    EXPECT_EQ(platform::ReadFileBounded(target, 9, &out), fsDataTooBigErr);
    EXPECT_TRUE(out.empty());
    bool truncated = false;
    EXPECT_EQ(platform::ReadFileBounded(target, 4, &out, &truncated), noErr);
    EXPECT_EQ(std::string(out.begin(), out.end()), "0123");
    EXPECT_TRUE(truncated);
    EXPECT_EQ(platform::ReadFileBounded(path("none"), 10, &out), fnfErr);
    EXPECT_EQ(platform::ReadFileBounded(m_home.Root(), 10, &out), fnfErr);
}

TEST(ErrnoToOSErr, NamesTheFailures)
{
    struct Case {
        int e;
        OSErr expected;
    } const cases[] = {
        { 0, noErr }, { ENOENT, fnfErr }, { ENOSPC, dskFulErr }, { EDQUOT, dskFulErr }, { EACCES, permErr },
        { EROFS, wPrErr }, { ENOTDIR, dirNFErr }, { EMFILE, tmfoErr }, { EIO, ioErr },
    };
    for (auto const& c : cases)
        EXPECT_EQ(platform::ErrnoToOSErr(c.e), c.expected) << c.e;
    EXPECT_EQ(platform::ErrnoToOSErr(ENOENT, dirNFErr), dirNFErr);
}

}
