#include "DbfFile.h"

#include <algorithm>
#include <thread>

#include "DateText.h"
#include "TableError.h"
#include "io/ByteCodec.h"

namespace kvd::tables {
namespace {

constexpr auto kRecordLockBudget = std::chrono::milliseconds(200);
constexpr auto kHeaderLockBudget = std::chrono::milliseconds(3000);
constexpr auto kOpenBudget = std::chrono::milliseconds(200);

std::string lastComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool lockOpenMarker(io::File& file, bool exclusive) {
    const auto kind = exclusive ? io::LockKind::Exclusive : io::LockKind::Shared;
    const auto deadline = std::chrono::steady_clock::now() + kOpenBudget;
    while (!file.tryLock(kOpenMarker, 1, kind)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::unique_ptr<io::File> openReadWriteOrReadOnly(const std::string& path, bool exclusive,
                                                  bool& readOnly) {
    readOnly = false;
    try {
        return io::openFile(path, io::OpenMode::ReadWrite);
    } catch (const TableError&) {
        if (exclusive)
            throw;
        auto file = io::openFile(path, io::OpenMode::ReadOnly);
        readOnly = true;
        return file;
    }
}

dbf::Header readHeader(const io::File& file) {
    const uint64_t size = file.size();
    std::string first(std::min<uint64_t>(size, dbf::kFileHeaderSize), '\0');
    file.readAt(0, first.data(), first.size());
    if (first.size() < dbf::kFileHeaderSize)
        return dbf::parseHeader(first, size, file.path());
    std::string whole(std::min<uint64_t>(size, dbf::headerLengthOf(first)), '\0');
    file.readAt(0, whole.data(), whole.size());
    if (whole.size() < dbf::kFileHeaderSize)
        whole = first;
    return dbf::parseHeader(whole, size, file.path());
}

}  // namespace

std::unique_ptr<DbfFile> DbfFile::open(const std::string& path, bool exclusive) {
    bool readOnly = false;
    auto file = openReadWriteOrReadOnly(path, exclusive, readOnly);
    dbf::Header header = readHeader(*file);
    const auto codePage = CodePage::fromMark(header.codePageMark);
    if (!codePage) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        throw TableError(path + ": code page mark 0x" + kHex[header.codePageMark >> 4] +
                         kHex[header.codePageMark & 15] + " is not supported");
    }
    const std::string name = lastComponent(path);
    if (!lockOpenMarker(*file, exclusive))
        throw TableError(exclusive ? name +
                                         " is in use by another program and cannot be opened "
                                         "exclusively"
                                   : name + " is opened exclusively by another program");
    return std::unique_ptr<DbfFile>(
        new DbfFile(std::move(file), std::move(header), *codePage, readOnly, exclusive));
}

DbfFile::DbfFile(std::unique_ptr<io::File> file, dbf::Header header, CodePage codePage,
                 bool readOnly, bool exclusive)
    : m_file(std::move(file)),
      m_fileName(lastComponent(m_file->path())),
      m_header(std::move(header)),
      m_codePage(codePage),
      m_locks(m_header),
      m_readOnly(readOnly),
      m_exclusive(false) {
    if (exclusive) {
        m_knownCount = recordCount();
        m_exclusive = true;
    }
}

void DbfFile::lockedByOther(const std::string& what) const {
    throw TableError(what + " of " + m_fileName + " is locked by another user");
}

std::string DbfFile::readFirst32() const {
    std::string first(dbf::kFileHeaderSize, '\0');
    m_file->readAt(0, first.data(), first.size());
    return first;
}

uint64_t DbfFile::recordPosition(uint32_t recno) const {
    return m_header.headerLength + uint64_t(recno - 1) * m_header.recordLength;
}

uint32_t DbfFile::headerCount() const {
    return dbf::recordCountOf(readFirst32());
}

uint64_t DbfFile::recordsFileHolds() const {
    const uint64_t size = m_file->size();
    return size < m_header.headerLength ? 0
                                        : (size - m_header.headerLength) / m_header.recordLength;
}

uint32_t DbfFile::recordCount() const {
    if (m_exclusive)
        return m_knownCount;
    return uint32_t(std::min<uint64_t>(headerCount(), recordsFileHolds()));
}

uint32_t DbfFile::countForReading() const {
    return m_exclusive ? m_knownCount : headerCount();
}

bool DbfFile::readCountedRecord(uint32_t recno, uint32_t count, std::string& out) const {
    if (recno == 0 || recno > count)
        return false;
    out.resize(m_header.recordLength);
    return m_file->readUpTo(recordPosition(recno), out.data(), out.size()) == out.size();
}

std::string DbfFile::readRecord(uint32_t recno) const {
    const uint32_t count = recordCount();
    if (recno == 0 || recno > count)
        throw TableError(m_fileName + ": record " + std::to_string(recno) +
                         " does not exist (the table holds " + std::to_string(count) + ")");
    std::string record(m_header.recordLength, '\0');
    m_file->readAt(recordPosition(recno), record.data(), record.size());
    return record;
}

void DbfFile::readRecords(uint32_t first, uint32_t n, std::string& out) const {
    out.resize(size_t(n) * m_header.recordLength);
    m_file->readAt(recordPosition(first), out.data(), out.size());
}

std::string DbfFile::blankRecord() const {
    std::string record(m_header.recordLength, ' ');
    for (const auto& f : m_header.fields) {
        const bool text = f.type == 'C' || f.type == 'D' || f.type == 'N' || f.type == 'F' ||
                          f.type == 'L' ||
                          ((f.type == 'M' || f.type == 'G' || f.type == 'P') && f.length == 10);
        if (!text)
            std::fill_n(record.begin() + f.offset, f.length, '\0');
    }
    record[0] = char(dbf::kRecordActive);
    return record;
}

bool DbfFile::lockRecord(uint32_t recno) {
    return lockWithRetry(*m_file, m_locks.recordOffset(recno), kRecordLockBudget);
}

void DbfFile::unlockRecord(uint32_t recno) {
    m_file->unlock(m_locks.recordOffset(recno), 1);
}

void DbfFile::writeRecord(uint32_t recno, std::string_view record) {
    if (m_readOnly)
        throw TableError(m_fileName + " is read-only");
    m_file->writeAt(recordPosition(recno), record.data(), record.size());
    uint8_t date[3];
    dbf::encodeUpdateDate(date, todayLocal(), m_header.version);
    m_file->writeAt(dbf::kUpdateOffset, date, sizeof date);
    m_file->sync();
}

void DbfFile::lockHeader() {
    if (!lockWithRetry(*m_file, m_locks.headerOffset(), kHeaderLockBudget))
        lockedByOther("the header");
}

void DbfFile::unlockHeader() {
    m_file->unlock(m_locks.headerOffset(), 1);
}

uint32_t DbfFile::appendRecord(std::string_view record) {
    if (m_readOnly)
        throw TableError(m_fileName + " is read-only");
    lockHeader();
    struct Unlock {
        io::File& file;
        uint64_t offset;
        ~Unlock() {
            try {
                file.unlock(offset, 1);
            } catch (...) {
            }
        }
    } unlock{*m_file, m_locks.headerOffset()};

    const uint32_t count = recordCount();
    std::string bytes(record);
    bytes.push_back(char(dbf::kEndOfFile));
    m_file->writeAt(recordPosition(count + 1), bytes.data(), bytes.size());
    m_file->sync();
    writeCountAndDate(count + 1);
    m_file->sync();
    return count + 1;
}

void DbfFile::writeCountAndDate(uint32_t count) {
    uint8_t update[dbf::kUpdateSize];
    dbf::encodeUpdateDate(update, todayLocal(), m_header.version);
    io::writeLe32(update + 3, count);
    m_file->writeAt(dbf::kUpdateOffset, update, sizeof update);
    if (m_exclusive)
        m_knownCount = count;
}

void DbfFile::beginBatch() {
    if (m_readOnly)
        throw TableError(m_fileName + " is read-only");
    if (m_batch)
        return;
    lockHeader();
    try {
        m_batchCount = recordCount();
    } catch (...) {
        unlockHeader();
        throw;
    }
    m_batch = true;
}

uint32_t DbfFile::appendInBatch(std::string_view record) {
    std::string bytes(record);
    bytes.push_back(char(dbf::kEndOfFile));
    m_file->writeAt(recordPosition(m_batchCount + 1), bytes.data(), bytes.size());
    return ++m_batchCount;
}

// Records, flush, count, flush: a count never names a record that is not on disk.
void DbfFile::endBatch() {
    if (!m_batch)
        return;
    m_batch = false;
    struct Unlock {
        DbfFile& dbf;
        ~Unlock() {
            try {
                dbf.unlockHeader();
            } catch (...) {
            }
        }
    } unlock{*this};
    if (m_batchCount == recordCount())
        return;
    m_file->sync();
    writeCountAndDate(m_batchCount);
    m_file->sync();
}

void DbfFile::dropUncountedRecords() {
    const uint32_t counted = headerCount();
    if (recordsFileHolds() <= counted)
        return;
    if (m_readOnly)
        throw TableError(m_fileName + " is read-only");
    const uint64_t end = recordPosition(counted + 1);
    m_file->truncate(end);
    const char marker = char(dbf::kEndOfFile);
    m_file->writeAt(end, &marker, 1);
    m_file->sync();
}

void DbfFile::markStructuralIndex() {
    if (m_readOnly)
        throw TableError(m_fileName + " is read-only");
    m_header.flags |= dbf::kFlagStructuralIndex;
    const uint8_t flags = m_header.flags;
    m_file->writeAt(dbf::kFlagsOffset, &flags, 1);
    m_file->sync();
    m_locks = LockScheme(m_header);
}

}  // namespace kvd::tables
