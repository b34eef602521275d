#include "cdx/IndexFile.h"

#include <thread>

#include "TableError.h"
#include "cdx/PageError.h"
#include "io/ByteCodec.h"

namespace kvd::tables::cdx {

using namespace layout;

namespace {
constexpr std::chrono::milliseconds kLockRetryPause{5};
}  // namespace

IndexFile::IndexFile(std::unique_ptr<io::File> file) : m_file(std::move(file)) {}

void IndexFile::lock(io::LockKind kind) {
    const auto deadline = std::chrono::steady_clock::now() + m_lockTimeout;
    while (!m_file->tryLock(kLockOffset, 1, kind)) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw TableError(path() + ": the index is locked by another user; try again later");
        std::this_thread::sleep_for(kLockRetryPause);
    }
    m_locked = true;
    m_size = m_file->size();
}

void IndexFile::unlock() {
    if (!m_locked) return;
    m_locked = false;
    m_file->unlock(kLockOffset, 1);
}

bool IndexFile::validPageOffset(uint32_t offset) const {
    return offset != kNoPage && offset % kPageSize == 0 && offset >= kHeaderSize &&
           uint64_t(offset) + kPageSize <= m_size;
}

Page IndexFile::readPage(uint32_t offset) const {
    if (!validPageOffset(offset))
        throwDamaged(path(), offset,
                     offset % kPageSize != 0 ? "pointer is not a multiple of 512"
                                             : "pointer out of range (file size " +
                                                   std::to_string(m_size) + ")");
    Page page;
    m_file->readAt(offset, page.data(), page.size());
    return page;
}

void IndexFile::writePage(uint32_t offset, const Page& page) {
    m_dirty = true;
    m_file->writeAt(offset, page.data(), page.size());
    m_size = std::max<uint64_t>(m_size, uint64_t(offset) + kPageSize);
}

void IndexFile::writePages(uint32_t offset, const uint8_t* pages, size_t bytes) {
    m_dirty = true;
    m_file->writeAt(offset, pages, bytes);
    m_size = std::max<uint64_t>(m_size, uint64_t(offset) + bytes);
}

HeaderBlock IndexFile::readHeader(uint32_t offset) const {
    if (offset % kPageSize != 0 || uint64_t(offset) + kHeaderSize > m_size)
        throwDamaged(path(), offset, "header pointer out of range");
    HeaderBlock block;
    m_file->readAt(offset, block.data(), block.size());
    return block;
}

void IndexFile::writeHeader(uint32_t offset, const HeaderBlock& block) {
    m_dirty = true;
    m_file->writeAt(offset, block.data(), block.size());
    m_size = std::max<uint64_t>(m_size, uint64_t(offset) + kHeaderSize);
}

void IndexFile::writeRoot(uint32_t headerOffset, uint32_t root) {
    m_dirty = true;
    uint8_t bytes[4];
    io::writeLe32(bytes, root);
    m_file->writeAt(headerOffset + kHdrRoot, bytes, sizeof bytes);
}

void IndexFile::writeSibling(uint32_t page, size_t field, uint32_t value) {
    m_dirty = true;
    uint8_t bytes[4];
    io::writeLe32(bytes, value);
    m_file->writeAt(page + field, bytes, sizeof bytes);
}

uint32_t IndexFile::readFreeHead() const {
    if (m_size < kHeaderSize) throwDamaged(path(), 0, "file shorter than its header");
    uint8_t bytes[4];
    m_file->readAt(kHdrFreeHead, bytes, sizeof bytes);
    return io::readLe32(bytes);
}

uint32_t IndexFile::readFreeLink(uint32_t page) const {
    if (!validPageOffset(page)) throwDamaged(path(), page, "free page out of range");
    uint8_t link[4];
    m_file->readAt(page, link, sizeof link);
    return io::readLe32(link);
}

void IndexFile::beginUpdate(bool checkHead) {
    m_freeHead = readFreeHead();
    uint8_t counter[4];
    m_file->readAt(kHdrCounter, counter, sizeof counter);
    m_counter = io::readBe32(counter);
    if (checkHead && !isFreeListEnd(m_freeHead) && !validPageOffset(m_freeHead))
        throwDamaged(path(), 0, "free-list head " + pageName(m_freeHead) + " out of range");
    m_allocated.clear();
    m_updating = true;
    m_dirty = false;
}

void IndexFile::endUpdate() {
    if (!m_updating) return;
    m_updating = false;
    if (!m_dirty) return;
    uint8_t bytes[8];
    io::writeLe32(bytes, isFreeListEnd(m_freeHead) ? 0 : m_freeHead);
    io::writeBe32(bytes + 4, m_counter + 1);
    m_file->writeAt(kHdrFreeHead, bytes, sizeof bytes);
}

uint32_t IndexFile::endOfFile() const {
    const uint64_t end = (m_size + kPageSize - 1) / kPageSize * kPageSize;
    if (end + kHeaderSize > kLockOffset)
        throw TableError(path() + ": the index file is full");
    return uint32_t(end);
}

uint32_t IndexFile::allocatePage() {
    if (isFreeListEnd(m_freeHead)) {
        // Reserved, not written: the caller writes it before the update ends.
        const uint32_t page = endOfFile();
        m_size = uint64_t(page) + kPageSize;
        return page;
    }
    const uint32_t page = m_freeHead;
    if (!validPageOffset(page) || !m_allocated.insert(page).second)
        throwDamaged(path(), page, "free list points to a page out of range or loops");
    m_freeHead = readFreeLink(page);
    return page;
}

uint32_t IndexFile::appendHeaderBlock() {
    const uint32_t offset = endOfFile();
    writeHeader(offset, HeaderBlock{});
    return offset;
}

void IndexFile::freePage(uint32_t offset) {
    Page page{};
    io::writeLe32(page.data(), isFreeListEnd(m_freeHead) ? 0 : m_freeHead);
    writePage(offset, page);
    m_freeHead = offset;
    m_allocated.erase(offset);
}

void IndexFile::discardFreeList() {
    m_dirty = true;
    m_freeHead = 0;
    m_allocated.clear();
}

IndexUpdate::IndexUpdate(IndexFile& file, FreeHead head) : m_file(file) {
    m_file.lock(io::LockKind::Exclusive);
    try {
        m_file.beginUpdate(head == FreeHead::Checked);
    } catch (...) {
        m_file.unlock();
        throw;
    }
}

void IndexUpdate::commit() {
    m_file.endUpdate();
    m_done = true;
}

IndexUpdate::~IndexUpdate() {
    if (!m_done) {
        try {
            m_file.endUpdate();
        } catch (...) {
            // The original failure is the one to report.
        }
    }
    m_file.unlock();
}

}  // namespace kvd::tables::cdx
