// A destination that other copies use at the same time (a second window, a second workstation)
// or that folds letter case (a FAT stick): each copy's temporaries stay its own, so every copy
// ends in success and each file under an extract's name is whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "CopyJob.h"
#include "TableFiles.h"
#include "TempDir.h"

namespace kvd::extract {
namespace {

namespace fs = std::filesystem;
using testing::readWholeFile;
using testing::writeWholeFile;

std::vector<std::string> temporaries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().ends_with(".kvdpart"))
            names.push_back(entry.path().filename().string());
    return names;
}

// count sources of differing sizes (up to several chunks), each naming itself in its bytes.
std::vector<std::string> makeSources(const fs::path& dir, int count) {
    std::vector<std::string> sources;
    for (int i = 0; i < count; ++i) {
        const std::string name = "S" + std::to_string(100000 + i) + ".xml";
        writeWholeFile(dir / name,
                       name + std::string(size_t(i * 7919 % 600000), char('a' + i % 26)));
        sources.push_back((dir / name).string());
    }
    return sources;
}

void expectWholeCopies(const std::vector<std::string>& sources, const fs::path& dst) {
    for (const std::string& source : sources) {
        const fs::path copy = dst / fs::path(source).filename();
        ASSERT_TRUE(readWholeFile(copy) == readWholeFile(source)) << copy << " is not whole";
    }
    EXPECT_EQ(temporaries(dst), std::vector<std::string>{});
}

class SharedDestination : public ::testing::Test {
protected:
    testing::TempDir src, dst;
};

// The second copy runs from start to end while the first is halfway through a file: its sweep
// must leave the first's temporary alone and its own writing must not touch it.
TEST_F(SharedDestination, ACopyRunningWhileAnotherIsMidFileLeavesItsTemporaryAlone) {
    const std::vector<std::string> sources = makeSources(src.path(), 6);
    CopyResult second;
    CopyOptions options;
    options.afterChunk = [&](size_t index, uint64_t) {
        if (index == 3 && second.destination.empty())
            second = CopyJob(sources, dst.path().string()).run();
    };
    const CopyResult first = CopyJob(sources, dst.path().string(), options).run();

    ASSERT_FALSE(second.destination.empty());
    EXPECT_TRUE(second.succeeded) << second.message();
    EXPECT_TRUE(first.succeeded) << first.message();
    expectWholeCopies(sources, dst.path());
}

TEST_F(SharedDestination, TwoCopiesOfOneListAtOnceBothSucceedWithEveryFileWhole) {
    const std::vector<std::string> sources = makeSources(src.path(), 400);
    for (int round = 0; round < 3; ++round) {
        CopyJob one(sources, dst.path().string()), two(sources, dst.path().string());
        one.start();
        two.start();
        EXPECT_TRUE(one.wait().succeeded) << "round " << round << ": " << one.wait().message();
        EXPECT_TRUE(two.wait().succeeded) << "round " << round << ": " << two.wait().message();
        expectWholeCopies(sources, dst.path());
    }
}

// A temporary whose writer still holds its lock (another workstation's live copy) survives the
// sweep; once the lock is gone (its writer was killed) the next copy removes it.
TEST_F(SharedDestination, TheSweepRemovesOnlyTemporariesWhoseWriterIsGone) {
    const std::vector<std::string> sources = makeSources(src.path(), 1);
    const fs::path live = dst.path() / ".kvd-0123456789abcdef-0.kvdpart";
    writeWholeFile(live, "being written elsewhere");
    const int writer = ::open(live.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    ASSERT_EQ(::fcntl(writer, F_OFD_SETLK, &lock), 0);

    EXPECT_TRUE(CopyJob(sources, dst.path().string()).run().succeeded);
    EXPECT_EQ(readWholeFile(live), "being written elsewhere");

    ::close(writer);
    EXPECT_TRUE(CopyJob(sources, dst.path().string()).run().succeeded);
    expectWholeCopies(sources, dst.path());
}

// A FAT image mounted through FUSE, where it can be had (root, mkfs.vfat, fusefat).
class FatImage {
public:
    explicit FatImage(const fs::path& dir) : m_image(dir / "stick.img"), m_at(dir / "stick") {
        if (::geteuid() != 0) {
            m_why = "mounting needs root";
            return;
        }
        fs::create_directory(m_at);
        const std::string make = "truncate -s 16M '" + m_image.string() + "' && mkfs.vfat '" +
                                 m_image.string() + "' >/dev/null 2>&1";
        const std::string mount =
            "fusefat -o rw+ '" + m_image.string() + "' '" + m_at.string() + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0)
            m_why = "mkfs.vfat is not installed";
        else if (std::system(mount.c_str()) != 0)
            m_why = "fusefat cannot mount here";
    }
    ~FatImage() {
        if (m_why.empty()) std::system(("fusermount -u '" + m_at.string() + "'").c_str());
    }
    const std::string& whyNot() const { return m_why; }
    const fs::path& path() const { return m_at; }

private:
    fs::path m_image, m_at;
    std::string m_why;
};

std::string folded(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return name;
}

// Two sources whose names differ only in letter case, into a folder that tells them apart and
// into one that does not: the temporaries never share a name, even with case folded, and the
// destination ends with whole copies (on FAT, one file: the later source replaces the earlier).
TEST_F(SharedDestination, SourcesDifferingOnlyInCaseNeverShareATemporary) {
    fs::create_directory(src.path() / "lower");
    fs::create_directory(src.path() / "upper");
    const std::string lower = (src.path() / "lower" / "gs030605.xml").string();
    const std::string upper = (src.path() / "upper" / "GS030605.xml").string();
    writeWholeFile(lower, std::string(300 * 1024, 'l'));
    writeWholeFile(upper, std::string(200 * 1024, 'U'));
    FatImage fat(dst.path());
    for (const bool foldsCase : {false, true}) {
        SCOPED_TRACE(foldsCase ? "FAT" : "ext4");
        if (foldsCase && !fat.whyNot().empty()) GTEST_SKIP() << fat.whyNot();
        const fs::path target = foldsCase ? fat.path() : dst.path() / "plain";
        std::set<std::string> clashes;
        CopyOptions options;
        options.afterChunk = [&](size_t index, uint64_t) {
            if (index != 1) return;
            std::set<std::string> seen;
            for (const std::string& name : temporaries(target))
                if (!seen.insert(folded(name)).second) clashes.insert(name);
        };
        const CopyResult result = CopyJob({lower, upper}, target.string(), options).run();

        EXPECT_TRUE(result.succeeded) << result.message();
        EXPECT_EQ(clashes, std::set<std::string>{});
        EXPECT_EQ(readWholeFile(target / "GS030605.xml"), readWholeFile(upper));
        if (!foldsCase) {
            EXPECT_EQ(readWholeFile(target / "gs030605.xml"), readWholeFile(lower));
        }
        EXPECT_EQ(temporaries(target), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace kvd::extract
