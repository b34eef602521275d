// The copy of one file through a temporary on Windows, with the promises of the POSIX copy: the
// source read while other programs keep it open, the copy flushed (FlushFileBuffers), read back
// past the cache (a second, unbuffered handle) and compared, its times set to the source's, then
// renamed over the target with MoveFileExW(REPLACE_EXISTING | WRITE_THROUGH), so the rename is on
// the device when it returns and the folder needs no flush of its own.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "CopyTemporary.h"
#include "FileCopy.h"
#include "PathText.h"
#include "WinFolder.h"
#include "WinPath.h"

namespace kvd::extract::detail {

namespace {

// FILE_FLAG_NO_BUFFERING needs buffer addresses and read lengths in whole sectors, so both are
// kept to multiples of this.
constexpr size_t kSectorAlign = 4096;

}  // namespace

// Words the error as the destination's; read errors of the source go through sourceReason, since
// the same code means something else there. open also passes in ERROR_FILENAME_EXCED_RANGE itself
// when folderChild finds the target path too long.
std::string reasonFor(unsigned long error) {
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "the destination is full";
        case ERROR_ACCESS_DENIED:
            return "permission denied";
        case ERROR_WRITE_PROTECT:
            return "the destination is read-only";
        case ERROR_FILE_TOO_LARGE:
            return "the file is too large for the destination";
        case ERROR_BUSY:
            return "the destination is in use by another copy";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return "the file in the destination is in use by another program";
        case ERROR_FILENAME_EXCED_RANGE:
            return paths::win::tooLongReason({});
        default:
            return paths::win::systemMessage(error);
    }
}

namespace {

std::string sourceReason(DWORD error) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return "the source file is missing";
    if (error == ERROR_ACCESS_DENIED) return "permission denied reading the source";
    if (error == ERROR_SHARING_VIOLATION) return "another program keeps the source locked";
    return "the source cannot be read: " + paths::win::systemMessage(error);
}

// The descriptor still owns the handle, so the result is only borrowed: it must not be closed or
// put in a Handle.
HANDLE handleOf(int fd) {
    return HANDLE(::_get_osfhandle(fd));
}

// Folds eight bytes at a time into h, then the rest singly, then the length. Since each call mixes
// in its own n, the result depends on where the data is cut: write and verify must hash in equal
// chunks, or an identical copy would compare as different.
uint64_t hashBytes(uint64_t h, const unsigned char* data, size_t n) {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        // memcpy takes the word from any address; reading through a cast pointer would need an
        // aligned one.
        std::memcpy(&word, data + i, 8);
        h = ((h ^ word) * kMul) ^ (h >> 29);
    }
    for (; i < n; ++i) h = ((h ^ data[i]) * kMul) ^ (h >> 29);
    return h ^ n;
}

// Reads until the buffer is full or the file ends; false with the error code on a failure.
bool readFull(HANDLE file, unsigned char* buffer, size_t size, size_t& got, DWORD& error) {
    got = 0;
    while (got < size) {
        DWORD n = 0;
        if (!::ReadFile(file, buffer + got, DWORD(size - got), &n, nullptr)) {
            error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF) break;
            return false;
        }
        // A successful read of zero bytes is the end of the file. So true with got below size
        // tells the caller that the file has ended, which write relies on.
        if (n == 0) break;
        got += n;
    }
    return true;
}

// WriteFile may take fewer bytes than asked, so pointer and count move on by what was written
// until nothing is left.
bool writeAll(HANDLE file, const unsigned char* data, size_t n, DWORD& error) {
    while (n > 0) {
        DWORD written = 0;
        if (!::WriteFile(file, data, DWORD(n), &written, nullptr)) {
            error = ::GetLastError();
            return false;
        }
        data += written;
        n -= written;
    }
    return true;
}

// What a file was at one moment, compared later to notice a source that changed. lastAccess is
// kept for the copy's times and attributes for the directory test.
struct Version {
    uint64_t size = 0;
    FILETIME lastWrite{}, lastAccess{};
    uint64_t fileIndex = 0;
    DWORD volume = 0;
    DWORD attributes = 0;
};

bool versionOf(HANDLE file, Version& v) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) return false;
    // The API gives the size in two halves: high 1 and low 5 make 4294967301.
    v.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    v.lastWrite = info.ftLastWriteTime;
    v.lastAccess = info.ftLastAccessTime;
    v.fileIndex = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    v.volume = info.dwVolumeSerialNumber;
    v.attributes = info.dwFileAttributes;
    return true;
}

// Last access is left out because reading the source can itself move it. Volume and index together
// tell the file from another of equal size and time put under its name.
bool sameVersion(const Version& a, const Version& b) {
    return a.size == b.size && a.lastWrite.dwLowDateTime == b.lastWrite.dwLowDateTime &&
           a.lastWrite.dwHighDateTime == b.lastWrite.dwHighDateTime && a.fileIndex == b.fileIndex &&
           a.volume == b.volume;
}

// Owns one Windows handle and closes it once. INVALID_HANDLE_VALUE, which CreateFileW returns on
// failure, stands for none, so the result of a failed open can be stored as it is.
class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_h; }
    bool valid() const { return m_h != INVALID_HANDLE_VALUE; }
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (valid()) ::CloseHandle(m_h);
        m_h = h;
    }

private:
    HANDLE m_h;
};

// Other programs (the property-management system itself) may hold the source open for writing.
HANDLE openSource(const std::wstring& path) {
    return ::CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// One file of the batch, from add to finish. write closes the source at its end, while temp is
// needed until the rename. before and hash record what was read and are what verify holds the copy
// against.
struct Pending {
    size_t index = 0;
    std::wstring path;  // the source
    std::string name;
    Handle in;  // open while the file is written
    std::unique_ptr<Temporary> temp;
    Version before;
    uint64_t hash = 0;
};

FileOutcome fail(std::string& reason, std::string text) {
    reason = std::move(text);
    return FileOutcome::Failed;
}

// A buffer at a sector boundary, as unbuffered reads need.
struct AlignedBuffer {
    // The spare kSectorAlign bytes let data move up to the next boundary and still have size bytes
    // behind it: storage at 0x1010 gives (0x1010 + 0xFFF) & ~0xFFF = 0x2000. A copied object would
    // keep data pointing into the original's storage.
    explicit AlignedBuffer(size_t size)
        : bytes(size + kSectorAlign),
          data(reinterpret_cast<unsigned char*>((uintptr_t(bytes.data()) + kSectorAlign - 1) &
                                                ~uintptr_t(kSectorAlign - 1))),
          size(size) {}
    // Declared before data, since members are initialised in this order and data is computed from
    // it.
    std::vector<unsigned char> bytes;
    unsigned char* data;
    size_t size;
};

}  // namespace

// The state the steps share. The one buffer serves both write and verify, so files pass through
// one at a time. ctx is a reference: the context must outlive the batch.
struct CopyBatch::Impl {
    const FileCopyContext& ctx;
    AlignedBuffer buffer;
    std::vector<std::unique_ptr<Pending>> pending;
    uint64_t bytes = 0;

    FileOutcome open(Pending& file, std::string& reason);
    FileOutcome write(Pending& file, std::string& reason);
    FileOutcome flush(const std::vector<std::unique_ptr<Pending>>& files, std::string& reason,
                      size_t& failedIndex);
    FileOutcome verify(Pending& file, std::string& reason);
    FileOutcome rename(Pending& file, std::string& reason);
};

// Makes the checks that need no copying first and creates the temporary last, so a refused file
// leaves none behind. Copied means here only that the step succeeded.
FileOutcome CopyBatch::Impl::open(Pending& file, std::string& reason) {
    if (file.name.empty() || file.name == "." || file.name == "..")
        return fail(reason, "it names no file");
    file.in.reset(openSource(file.path));
    // file.in held nothing before, so reset closed no handle and the error of CreateFileW is still
    // the last one.
    if (!file.in.valid()) return fail(reason, sourceReason(::GetLastError()));
    if (!versionOf(file.in.get(), file.before)) return fail(reason, sourceReason(::GetLastError()));
    if (file.before.attributes & FILE_ATTRIBUTE_DIRECTORY)
        return fail(reason, "it is not an ordinary file");
    const auto target = folderChild(folderPath(ctx.dirFd), file.name);
    if (!target) return fail(reason, reasonFor(ERROR_FILENAME_EXCED_RANGE));
    // A folder cannot be replaced by the rename, so it is refused before data is copied. A missing
    // target gives INVALID_FILE_ATTRIBUTES, which has the directory bit set too and must be ruled
    // out first.
    const DWORD existing = ::GetFileAttributesW(target->c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY))
        return fail(reason, "a folder of that name is in the destination");
    int err = 0;
    file.temp = Temporary::create(ctx.dirFd, *ctx.names, file.index, err);
    if (!file.temp) return fail(reason, reasonFor(DWORD(err)));
    return FileOutcome::Copied;
}

FileOutcome CopyBatch::Impl::write(Pending& file, std::string& reason) {
    const HANDLE out = handleOf(file.temp->fd());
    uint64_t done = 0, pushed = 0;
    DWORD error = 0;
    while (true) {
        if (ctx.cancelRequested()) return FileOutcome::Cancelled;
        size_t n = 0;
        if (!readFull(file.in.get(), buffer.data, buffer.size, n, error))
            return fail(reason, sourceReason(error));
        if (n == 0) break;
        // Hashed as read and before the write, so the hash stands for the source and not for what
        // reached the destination.
        file.hash = hashBytes(file.hash, buffer.data, n);
        if (!writeAll(out, buffer.data, n, error)) return fail(reason, reasonFor(error));
        done += n;
        ctx.addBytes(n);
        // Each window is flushed in full as the file grows, so the last flush never waits long.
        if (done - pushed >= ctx.options->flushBytes) {
            if (!::FlushFileBuffers(out)) return fail(reason, reasonFor(::GetLastError()));
            // The next window counts from here: with flushBytes at 8 MiB and chunks of 3 MiB,
            // flushes come at 9 and 18 MiB.
            pushed = done;
        }
        if (ctx.options->afterChunk) ctx.options->afterChunk(file.index, done);
        // A short chunk is the last one; a length that is an exact multiple of the buffer ends at
        // the zero read above. An empty file leaves hash at 0, as verify computes it too.
        if (n < buffer.size) break;
    }
    // Asks the handle that was read from: a new size or write time means the copy may mix old and
    // new data.
    Version after;
    if (!versionOf(file.in.get(), after) || !sameVersion(file.before, after))
        return fail(reason, "the source changed while it was copied");
    file.in.reset();
    // Set after the last write, which would move the write time again, and before the flush in
    // finish. The null leaves the creation time alone.
    if (!::SetFileTime(out, nullptr, &file.before.lastAccess, &file.before.lastWrite))
        return fail(reason, reasonFor(::GetLastError()));
    return FileOutcome::Copied;
}

// Windows has no flush of a whole file system a program may call, so each file is flushed.
FileOutcome CopyBatch::Impl::flush(const std::vector<std::unique_ptr<Pending>>& files,
                                   std::string& reason, size_t& failedIndex) {
    for (const auto& file : files) {
        failedIndex = file->index;
        if (!::FlushFileBuffers(handleOf(file->temp->fd())))
            return fail(reason, "the destination cannot be flushed to the device: " +
                                    reasonFor(::GetLastError()));
    }
    return FileOutcome::Copied;
}

// Compares the copy, read back through an unbuffered handle (from the device, not the cache),
// with what was read from the source, which must still be the version under the source's name.
FileOutcome CopyBatch::Impl::verify(Pending& file, std::string& reason) {
    // Opened anew by path, unlike the check in write, so a source replaced or deleted under its
    // name is noticed as well. A failed open is reported the same way.
    Version named;
    Handle source(openSource(file.path));
    if (!source.valid() || !versionOf(source.get(), named) || !sameVersion(file.before, named))
        return fail(reason, "the source changed while it was copied");
    const std::wstring tempPath = folderPath(ctx.dirFd) + L"\\" +
                                  std::wstring(file.temp->name().begin(), file.temp->name().end());
    // The temporary is still open for writing through its descriptor, so this second open must
    // allow shared writing or it would be refused.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    Handle back(::CreateFileW(tempPath.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    const bool unbuffered = back.valid();
    // When the unbuffered open fails, the temporary's own handle is read instead. Its position
    // stands behind the last write, so it is moved back to the start below.
    HANDLE in = unbuffered ? back.get() : handleOf(file.temp->fd());
    Version copy;
    if (!versionOf(in, copy)) return fail(reason, reasonFor(::GetLastError()));
    if (copy.size != file.before.size)
        return fail(reason, "the copy in the destination has the wrong size");
    LARGE_INTEGER start{};
    if (!unbuffered) ::SetFilePointerEx(in, start, nullptr, FILE_BEGIN);
    // The constructor made buffer.size a multiple of kSectorAlign, so this equals it and the hash
    // is cut at the same places as in write.
    const size_t chunk = buffer.size & ~(kSectorAlign - 1);
    uint64_t hash = 0, seen = 0;
    DWORD error = 0;
    while (seen < copy.size) {
        if (ctx.cancelRequested()) return FileOutcome::Cancelled;
        size_t n = 0;
        if (!readFull(in, buffer.data, chunk, n, error))
            return fail(reason, "the copy cannot be read back: " + reasonFor(error));
        if (n == 0) break;
        n = size_t(std::min<uint64_t>(n, copy.size - seen));  // unbuffered reads end on a sector
        hash = hashBytes(hash, buffer.data, n);
        seen += n;
    }
    if (seen != copy.size || hash != file.hash)
        return fail(reason, "the copy in the destination differs from the source");
    return FileOutcome::Copied;
}

FileOutcome CopyBatch::Impl::rename(Pending& file, std::string& reason) {
    // renameTo gives 0 for success; other values are worded as Windows error codes.
    if (const int err = file.temp->renameTo(file.name)) return fail(reason, reasonFor(DWORD(err)));
    return FileOutcome::Copied;
}

// The chunk size is raised to at least kSectorAlign and rounded up to a multiple of it: 5000
// becomes (5000 + 4095) & ~4095 = 8192, and 100 becomes 4096.
CopyBatch::CopyBatch(const FileCopyContext& context)
    : m_impl(new Impl{context,
                      AlignedBuffer((std::max<size_t>(context.options->chunkBytes, kSectorAlign) +
                                     kSectorAlign - 1) &
                                    ~(kSectorAlign - 1)),
                      {},
                      0}) {}

CopyBatch::~CopyBatch() = default;

size_t CopyBatch::size() const {
    return m_impl->pending.size();
}
uint64_t CopyBatch::bytes() const {
    return m_impl->bytes;
}

// Copies one file into its temporary; the target name is not touched until finish. A file that
// fails or is cancelled is dropped here, and those added before it stay in the batch.
FileOutcome CopyBatch::add(size_t index, const std::string& source, std::string& reason) {
    auto file = std::make_unique<Pending>();
    file->index = index;
    const std::string native = paths::nativePath(source);
    // Without a "/" find_last_of gives npos, and npos + 1 is 0, so the whole text is the name. A
    // path ending in "/" gives an empty name, which open refuses.
    file->name = native.substr(native.find_last_of('/') + 1);
    const auto wide = paths::win::widePath(native);
    if (!wide) return fail(reason, paths::win::tooLongReason(native));
    file->path = *wide;
    FileOutcome outcome = m_impl->open(*file, reason);
    if (outcome == FileOutcome::Copied) outcome = m_impl->write(*file, reason);
    if (outcome != FileOutcome::Copied) return outcome;
    m_impl->bytes += file->before.size;
    m_impl->pending.push_back(std::move(file));
    return outcome;
}

// Not all or nothing: when one file fails or is cancelled, those before it stay renamed and have
// been reported through renamed. failedIndex has a meaning only when the result is not Copied.
FileOutcome CopyBatch::finish(std::string& reason, size_t& failedIndex,
                              const std::function<void(size_t)>& renamed) {
    // Taken out before any step can fail, so the batch is empty afterwards whatever the outcome.
    std::vector<std::unique_ptr<Pending>> files = std::move(m_impl->pending);
    m_impl->pending.clear();
    m_impl->bytes = 0;
    if (files.empty()) return FileOutcome::Copied;
    // All copies are flushed before the first is read back, so that verify finds the data on the
    // device.
    if (const FileOutcome o = m_impl->flush(files, reason, failedIndex); o != FileOutcome::Copied)
        return o;
    for (auto& file : files) {
        failedIndex = file->index;
        FileOutcome o = m_impl->verify(*file, reason);
        if (o == FileOutcome::Copied) o = m_impl->rename(*file, reason);
        if (o != FileOutcome::Copied) return o;
        renamed(file->index);
    }
    return FileOutcome::Copied;
}

}  // namespace kvd::extract::detail
