// The copy's one pipeline over a folder in memory that keeps what reached the device apart from
// what was only written, logs every step and fails the one it is told to: each file written,
// on the device, read back from the device and compared, and only then renamed over its target;
// a failed step at any place leaves its file's target as it was and no temporary behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "CopyFolder.h"
#include "FileCopy.h"

namespace kvd::extract::detail {
namespace {

// The destination and its sources in memory. Steps are logged as "step #index" (or "step" for
// the whole folder); the step named in failAt fails, "corrupt #i" spoils file i on the device,
// "long #i" and "short #i" leave it a byte longer or shorter there, "folder #i" fails its
// rename over a folder of its name, "changes #i" and "renamed #i" change source i once it has
// been read (its name shows another size, or another file).
struct Memory {
    // Key order gives each file its index (see indexOf), so a path's place in this map has to
    // match its name's place in kNames.
    std::map<std::string, std::string> sources;  // by path
    std::map<std::string, std::string> targets;  // the destination's files by name
    // Both are keyed by file index. Writes fill written, a flush copies it to onDevice, and
    // readBack and renameTo take their bytes from onDevice alone, so a file that was not flushed
    // reads back as empty.
    std::map<size_t, std::string> written, onDevice;
    // An index enters when its temporary is created and leaves at the rename or the destructor,
    // whichever comes first; an index still here after a copy is a temporary left behind.
    std::set<size_t> temporaries;
    std::vector<std::string> log;
    std::string failAt;
    bool wholeFlush = true;

    // The step is logged before it can fail, so a failed step is in the log too. Whole names are
    // compared: "renamed #1" does not fail the step "rename #1", and an empty failAt fails
    // nothing.
    Fault step(const std::string& name) {
        log.push_back(name);
        return name == failAt ? "injected " + name : Fault();
    }
    static std::string of(const char* step, size_t index) {
        return std::string(step) + " #" + std::to_string(index);
    }
    FileVersion versionOf(const std::string& path, size_t index) const {
        FileVersion v;
        v.size = sources.at(path).size();
        v.regular = true;
        v.identity = index;
        v.modified = 1;
        // Until the first read of this file is in the log, the source shows its unchanged version.
        // Afterwards "changes #1" makes the 10000 bytes of file 1 look like 10001, and "renamed
        // #1" turns its identity from 1 into 101; the bytes themselves stay the same.
        if (std::find(log.begin(), log.end(), of("read", index)) == log.end()) return v;
        if (failAt == of("changes", index)) v.size += 1;
        if (failAt == of("renamed", index)) v.identity += 100;
        return v;
    }
};

class MemorySource final : public SourceFile {
public:
    // The version is taken at opening and kept, so a change that appears after the read is seen
    // through versionUnder and not through version(). It is computed from m_path because path has
    // been moved from by then, which needs m_path declared before m_version.
    MemorySource(Memory& m, std::string path, size_t index)
        : m(m), m_path(std::move(path)), m_index(index), m_version(m.versionOf(m_path, index)) {}
    const FileVersion& version() const override { return m_version; }
    Fault read(unsigned char* buffer, size_t size, size_t& got) override {
        const std::string& bytes = m.sources.at(m_path);
        // m_offset never passes the size, so the subtraction cannot wrap. Reading 10000 bytes with
        // a buffer of 4096 gives 4096, 4096, 1808 and then 0, which marks the end without a fault.
        got = std::min(size, bytes.size() - m_offset);
        std::copy_n(bytes.data() + m_offset, got, buffer);
        m_offset += got;
        return m.step(Memory::of("read", m_index));
    }

private:
    Memory& m;
    std::string m_path;
    size_t m_index;
    FileVersion m_version;
    size_t m_offset = 0;
};

class MemoryTemporary final : public TemporaryFile {
public:
    MemoryTemporary(Memory& m, size_t index) : m(m), i(index) { m.temporaries.insert(i); }
    ~MemoryTemporary() override { m.temporaries.erase(i); }
    Fault write(const unsigned char* data, size_t n) override {
        // Bytes are appended to whatever the index already holds, even when the step then fails,
        // so a second copy in the same test must start with written cleared.
        m.written[i].append(reinterpret_cast<const char*>(data), n);
        return m.step(Memory::of("write", i));
    }
    // onDevice is left alone here: bytes pushed out early count as being on the device only after
    // a flush.
    Fault push(uint64_t) override { return m.step(Memory::of("push", i)); }
    Fault stamp(const FileVersion&) override { return m.step(Memory::of("stamp", i)); }
    Fault flush() override {
        // The bytes arrive even if the step fails, so only the returned fault tells the caller to
        // stop; reading back would find nothing wrong.
        m.onDevice[i] = m.written[i];
        return m.step(Memory::of("flush", i));
    }
    void dropCache() override { m.log.push_back(Memory::of("drop", i)); }
    Fault readBack(unsigned char* buffer, size_t size, size_t& got) override {
        // Each call spoils a fresh copy in the same way, so successive pieces fit together and
        // onDevice stays intact. For file 1, "corrupt" turns the first 'b' (0x62) into 'c' (0x63),
        // "long" gives 10001 bytes and "short" 9999.
        std::string device = m.onDevice[i];
        if (m.failAt == Memory::of("corrupt", i) && !device.empty()) device[0] ^= 1;
        if (m.failAt == Memory::of("long", i)) device += 'x';
        if (m.failAt == Memory::of("short", i)) device.pop_back();
        got = std::min(size, device.size() - m_offset);
        std::copy_n(device.data() + m_offset, got, buffer);
        m_offset += got;
        return m.step(Memory::of("readback", i));
    }
    Fault renameTo(const std::string& target) override {
        // Both faults return before targets is touched, so the old file stays, and the index
        // remains in temporaries until the destructor takes it out.
        if (Fault fault = m.step(Memory::of("rename", i)); !fault.empty()) return fault;
        if (m.failAt == Memory::of("folder", i)) return "Is a directory";
        m.targets[target] = m.onDevice[i];
        m.temporaries.erase(i);
        return {};
    }

private:
    Memory& m;
    size_t i;
    size_t m_offset = 0;
};

class MemoryFolder final : public CopyFolder {
public:
    explicit MemoryFolder(Memory& m) : m(m) {}
    std::unique_ptr<SourceFile> openSource(const std::string& path, const FileVersion*,
                                           Fault& fault) override {
        const size_t index = indexOf(path);
        // The assignment also clears the caller's fault on success, since step then returns an
        // empty one. createTemporary does the same, and on failure registers no temporary.
        if (fault = m.step(Memory::of("open", index)); !fault.empty()) return nullptr;
        return std::make_unique<MemorySource>(m, path, index);
    }
    bool versionUnder(const std::string& path, FileVersion& version) override {
        version = m.versionOf(path, indexOf(path));
        return true;
    }
    Fault nameFault(const std::string&) override { return {}; }
    bool holdsFolder(const std::string& name) override {
        return m.failAt == Memory::of("folder", indexOf("/src/" + name));
    }
    std::unique_ptr<TemporaryFile> createTemporary(size_t index, const FileVersion&,
                                                   Fault& fault) override {
        if (fault = m.step(Memory::of("create", index)); !fault.empty()) return nullptr;
        return std::make_unique<MemoryTemporary>(m, index);
    }
    std::optional<Fault> flushFileSystem() override {
        // There are three answers: nullopt means the file system has no flush as a whole, a
        // non-empty fault means the flush failed, and an empty one means it succeeded. A failed
        // flush puts nothing on the device; a successful one covers every temporary not yet
        // renamed.
        if (!m.wholeFlush) return std::nullopt;
        if (Fault fault = m.step("flush all"); !fault.empty()) return fault;
        for (size_t i : m.temporaries) m.onDevice[i] = m.written[i];
        return Fault();
    }
    Fault syncRenames() override { return m.step("sync"); }
    void removeStaleTemporaries() override {}

private:
    size_t indexOf(const std::string& path) const {
        // "/src/B031505.xml" is the second key and gives 1. An unknown path gives the number of
        // sources, 3 in these tests, which is no file's index.
        return size_t(std::distance(m.sources.begin(), m.sources.find(path)));
    }
    Memory& m;
};

// Must stay in ascending order, because the tests use positions in this list as the indexes that
// indexOf finds in the sorted map.
const std::vector<std::string> kNames = {"A031505.xml", "B031505.xml", "C031505.xml"};

class CopyPipeline : public ::testing::Test {
protected:
    CopyPipeline() {
        options.chunkBytes = 4096;
        options.flushBytes = 8192;
        for (size_t i = 0; i < kNames.size(); ++i) {
            // The sizes are 1000, 10000 and 19000 bytes: one, three and five chunks of 4096, with
            // the last two files above flushBytes. Each file repeats its own letter, so mixed-up
            // contents would show.
            m.sources["/src/" + kNames[i]] = std::string(1000 + i * 9000, char('a' + i));
            m.targets[kNames[i]] = "old";
        }
        context.folder = &folder;
        context.options = &options;
        context.cancelRequested = [] { return false; };
        context.addBytes = [](uint64_t) {};
    }
    // Adds every file, then finishes the batch as the copy does: at the first failed add.
    FileOutcome copyAll(std::string& reason, size_t& failedIndex) {
        // The batch is local, so any temporary it still holds is released before the test looks at
        // m.temporaries.
        CopyBatch batch(context);
        const auto renamed = [&](size_t index, const FileVersion&) {
            this->renamed.push_back(index);
        };
        for (size_t i = 0; i < kNames.size(); ++i) {
            FileVersion known;  // as the job finds it before copying
            folder.versionUnder("/src/" + kNames[i], known);
            // The path goes in with backslashes while the sources are keyed with slashes, so the
            // batch has to convert it; looking up an unconverted path would throw from sources.at.
            if (batch.add(i, "\\src\\" + kNames[i], &known, false, reason) != FileOutcome::Copied) {
                failedIndex = i;
                // The files added earlier are still finished and renamed, but into separate
                // variables, so that reason and failedIndex keep telling of the add that failed.
                std::string ignored;
                size_t ignoredIndex = 0;
                batch.finish(ignored, ignoredIndex, renamed);
                return FileOutcome::Failed;
            }
        }
        return batch.finish(reason, failedIndex, renamed);
    }
    // Gives the position of the step's first entry, or log.size() if it never ran, which is
    // greater than the position of any step that did.
    size_t at(const std::string& step) const {
        return size_t(std::find(m.log.begin(), m.log.end(), step) - m.log.begin());
    }

    Memory m;
    MemoryFolder folder{m};
    CopyOptions options;
    FileCopyContext context;
    std::vector<size_t> renamed;
};

TEST_F(CopyPipeline, EachFileIsOnTheDeviceAndReadBackBeforeItIsRenamed) {
    for (const bool wholeFlush : {true, false}) {
        SCOPED_TRACE(wholeFlush ? "one flush of the file system" : "a flush of each file");
        // Old entries would satisfy at() with positions from the first pass, and old bytes would
        // be doubled by the appending writes.
        m.log.clear();
        m.written.clear();
        m.onDevice.clear();
        m.wholeFlush = wholeFlush;
        renamed.clear();
        std::string reason;
        size_t failedIndex = 0;
        ASSERT_EQ(copyAll(reason, failedIndex), FileOutcome::Copied) << reason;
        EXPECT_EQ(renamed, (std::vector<size_t>{0, 1, 2}));
        for (size_t i = 0; i < kNames.size(); ++i) {
            EXPECT_EQ(m.targets[kNames[i]], m.sources["/src/" + kNames[i]]) << kNames[i];
            const std::string flushed = wholeFlush ? "flush all" : Memory::of("flush", i);
            // Checked for each i, this puts the last stamp before the first flush, and the next
            // line puts every flush before the first drop, in both modes.
            EXPECT_LT(at(Memory::of("stamp", 2)), at(flushed));
            EXPECT_LT(at(flushed), at(Memory::of("drop", 0)));
            EXPECT_LT(at(Memory::of("drop", 2)), at(Memory::of("readback", 0)));
            EXPECT_LT(at(Memory::of("readback", i)), at(Memory::of("rename", i)));
        }
        EXPECT_LT(at(Memory::of("readback", 2)), at(Memory::of("rename", 0)));  // all, then renames
        EXPECT_NE(at(Memory::of("push", 2)), m.log.size());  // the large file went out as it grew
        EXPECT_TRUE(m.temporaries.empty());
    }
}

struct StepFault {
    const char* failAt;
    bool wholeFlush;
    size_t failedIndex;
    size_t renamed;  // the files in place: those before the one that failed, unless a flush did
    const char* reason;
};

class CopyPipelineFaults : public CopyPipeline, public ::testing::WithParamInterface<StepFault> {};

TEST_P(CopyPipelineFaults, LeaveTheTargetAsItWasAndNoTemporary) {
    const StepFault& c = GetParam();
    m.failAt = c.failAt;
    m.wholeFlush = c.wholeFlush;
    std::string reason;
    // No file has index 99, so a failure that does not set the index is noticed.
    size_t failedIndex = 99;
    EXPECT_NE(copyAll(reason, failedIndex), FileOutcome::Copied);
    EXPECT_EQ(failedIndex, c.failedIndex);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_EQ(renamed.size(), c.renamed);
    for (size_t i = 0; i < kNames.size(); ++i) {
        // The two branches differ in type, so the result is a temporary string whose life the
        // reference extends. With c.renamed at 1, file 0 must hold its source and files 1 and 2
        // still "old".
        const std::string& expected = i < c.renamed ? m.sources["/src/" + kNames[i]] : "old";
        EXPECT_EQ(m.targets[kNames[i]], expected) << kNames[i];
    }
    EXPECT_TRUE(m.temporaries.empty());
}

// A fault in file 1 alone still lets file 0 through, so one file is renamed. A failed flush comes
// before all renames and leaves none, and "flush all", which belongs to no single file, is
// reported at index 0. That step is reached only with wholeFlush true.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, CopyPipelineFaults,
    ::testing::Values(
        StepFault{"open #1", true, 1, 1, "injected open #1"},
        StepFault{"create #1", true, 1, 1, "injected create #1"},
        StepFault{"read #1", true, 1, 1, "injected read #1"},
        StepFault{"write #1", true, 1, 1, "injected write #1"},
        StepFault{"push #1", true, 1, 1, "injected push #1"},
        StepFault{"changes #1", true, 1, 1, "the source changed while it was copied"},
        StepFault{"stamp #1", true, 1, 1, "injected stamp #1"},
        StepFault{"flush all", true, 0, 0,
                  "the destination cannot be flushed to the device: injected flush all"},
        StepFault{"flush #1", false, 1, 0,
                  "the destination cannot be flushed to the device: injected flush #1"},
        StepFault{"renamed #1", true, 1, 1, "the source changed while it was copied"},
        StepFault{"long #1", true, 1, 1, "the copy in the destination has the wrong size"},
        StepFault{"short #1", true, 1, 1, "the copy in the destination has the wrong size"},
        StepFault{"folder #1", true, 1, 1, "a folder of that name is in the destination"},
        StepFault{"readback #1", true, 1, 1, "the copy cannot be read back: injected readback #1"},
        StepFault{"corrupt #1", true, 1, 1, "the copy in the destination differs from the source"},
        StepFault{"rename #1", true, 1, 1, "injected rename #1"}),
    [](const auto& info) {
        std::string name = info.param.failAt;
        // GoogleTest allows no spaces or '#' in a parameter's name and needs each name to be
        // unique: "open #1" becomes "open1" and "flush all" becomes "flushall". The cast is needed
        // because isalnum is undefined for negative char values.
        std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
        return name;
    });

}  // namespace
}  // namespace kvd::extract::detail
