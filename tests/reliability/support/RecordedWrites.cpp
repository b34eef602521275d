/*
 * Wraps the system's file opener so that a workload runs on real files while its disk changes are
 * logged, then replays that log on in-memory copies of a folder. The files opened through one
 * RecordingFiles append to its single ops list, so the list keeps the order across files. A test
 * takes imageOf the folder before the workload, runs it, rebuilds a stop with killedAt and puts it
 * on disk with writeImage.
 */
#include "RecordedWrites.h"

#include "TableFiles.h"
#include "TempDir.h"

namespace kvd::testing {
namespace {

namespace io = tables::io;

// Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the name.
std::string nameOf(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

// Passes every call to the real file and records what changes the disk.
class RecordingFile final : public io::File {
public:
    RecordingFile(std::unique_ptr<io::File> file, std::string name, std::vector<Op>& ops)
        : m_file(std::move(file)), m_name(std::move(name)), m_ops(ops) {}
    const std::string& path() const override { return m_file->path(); }
    uint64_t size() const override { return m_file->size(); }
    void readAt(uint64_t o, void* b, size_t n) const override { m_file->readAt(o, b, n); }
    size_t readUpTo(uint64_t o, void* b, size_t n) const override {
        return m_file->readUpTo(o, b, n);
    }
    void writeAt(uint64_t o, const void* d, size_t n) override {
        // Logged ahead of the real write, so a write that throws is still in the list; sync logs
        // only after the real flush has returned.
        m_ops.push_back({Op::Write, m_name, o, std::string(static_cast<const char*>(d), n)});
        m_file->writeAt(o, d, n);
    }
    void truncate(uint64_t s) override {
        m_ops.push_back({Op::Truncate, m_name, s, {}});
        m_file->truncate(s);
    }
    void sync() override {
        m_file->sync();
        m_ops.push_back({Op::Sync, m_name, 0, {}});
    }
    bool tryLock(uint64_t o, uint64_t l, io::LockKind k) override {
        return m_file->tryLock(o, l, k);
    }
    void unlock(uint64_t o, uint64_t l) override { m_file->unlock(o, l); }
    bool heldElsewhere(uint64_t o, uint64_t l) const override {
        return m_file->heldElsewhere(o, l);
    }
    bool tryShareLock(io::LockKind k) override { return m_file->tryShareLock(k); }

private:
    std::unique_ptr<io::File> m_file;
    std::string m_name;
    // Refers to the opener's list, so the RecordingFiles must outlive the files it hands out.
    std::vector<Op>& m_ops;
};

}  // namespace

std::unique_ptr<io::File> RecordingFiles::open(const std::string& path, io::OpenMode mode) {
    return wrap(io::systemFiles().open(path, mode), path);
}

std::unique_ptr<io::File> RecordingFiles::create(const std::string& path, const std::string& like) {
    auto file = wrap(io::systemFiles().create(path, like), path);
    ops.push_back({Op::Create, nameOf(path), 0, {}});
    return file;
}

void RecordingFiles::syncFolderOf(const std::string& path) {
    io::systemFiles().syncFolderOf(path);
    ops.push_back({Op::SyncFolder, nameOf(path), 0, {}});
}

std::unique_ptr<io::File> RecordingFiles::openOrCreate(const std::string& path,
                                                       const std::string& like) {
    return wrap(io::systemFiles().openOrCreate(path, like), path);
}

std::unique_ptr<io::File> RecordingFiles::wrap(std::unique_ptr<io::File> f,
                                               const std::string& path) {
    return std::make_unique<RecordingFile>(std::move(f), nameOf(path), ops);
}

// Sync and SyncFolder change no bytes: a killed process loses nothing it has already written.
void apply(std::string& bytes, const Op& op) {
    if (op.kind == Op::Truncate || op.kind == Op::Create) {
        // For a Truncate the offset is the new size; a Create carries 0, which empties the file.
        bytes.resize(op.offset, '\0');
    } else if (op.kind == Op::Write) {
        // A write past the end fills the gap with zeros: 4 bytes at offset 16 of a 10-byte file
        // make 20 bytes, with 10 to 15 zero.
        if (bytes.size() < op.offset + op.bytes.size()) bytes.resize(op.offset + op.bytes.size());
        bytes.replace(op.offset, op.bytes.size(), op.bytes);
    }
}

// k may be at most ops.size(), which is not checked here. The image is taken by value, so the
// caller's start image serves for every k.
Image killedAt(Image image, const std::vector<Op>& ops, size_t k) {
    for (size_t i = 0; i < k; ++i) apply(image[ops[i].name], ops[i]);
    return image;
}

Image imageOf(const std::filesystem::path& dir) {
    Image image;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        image[entry.path().filename().string()] = readWholeFile(entry.path());
    return image;
}

void writeImage(const std::filesystem::path& dir, const Image& image) {
    // Emptied first, or a file from the state before that this image lacks would stay and be
    // opened with it.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        std::filesystem::remove(entry.path());
    for (const auto& [name, bytes] : image) writeWholeFile(dir / name, bytes);
}

}  // namespace kvd::testing
