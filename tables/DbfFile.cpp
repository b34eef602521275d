#include "DbfFile.h"

#include <algorithm>

#include "DateText.h"
#include "TableError.h"
#include "io/ByteCodec.h"

namespace kvd::tables {
namespace {

constexpr auto kRecordLockBudget = std::chrono::milliseconds(200);
constexpr auto kHeaderLockBudget = std::chrono::milliseconds(3000);

std::string lastComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::unique_ptr<io::File> openReadWriteOrReadOnly(const std::string& path, bool exclusive,
                                                  bool& readOnly) {
    readOnly = false;
    try {
        return io::openFile(path, io::OpenMode::ReadWrite);
    } catch (const TableError&) {
        if (exclusive) throw;
        auto file = io::openFile(path, io::OpenMode::ReadOnly);
        readOnly = true;
        return file;
    }
}

// The header first, then the size: an append that lands in between makes the file longer,
// never the count larger than the file.
dbf::Header readHeader(const io::File& file, bool countMustFit) {
    std::string first(dbf::kFileHeaderSize, '\0');
    const uint64_t sizeBefore = file.size();
    first.resize(std::min<uint64_t>(sizeBefore, dbf::kFileHeaderSize));
    file.readAt(0, first.data(), first.size());
    std::string whole = first;
    if (first.size() == dbf::kFileHeaderSize) {
        whole.resize(std::min<uint64_t>(sizeBefore, dbf::headerLengthOf(first)));
        file.readAt(0, whole.data(), whole.size());
        if (whole.size() < dbf::kFileHeaderSize) whole = first;
    }
    return dbf::parseHeader(whole, file.size(), file.path(), countMustFit);
}

uint64_t recordsHeld(const dbf::Header& header, uint64_t size) {
    return size < header.headerLength ? 0 : (size - header.headerLength) / header.recordLength;
}

}  // namespace

std::unique_ptr<DbfFile> DbfFile::open(const std::string& path, bool exclusive,
                                       bool acceptLongCount) {
    bool readOnly = false;
    auto file = openReadWriteOrReadOnly(path, exclusive, readOnly);
    return open(std::move(file), exclusive, readOnly, acceptLongCount);
}

std::unique_ptr<DbfFile> DbfFile::open(std::unique_ptr<io::File> file, bool exclusive,
                                       bool readOnly, bool acceptLongCount) {
    const std::string path = file->path();
    takeShareMode(*file, lastComponent(path), exclusive);
    dbf::Header header = readHeader(*file, false);
    const uint64_t held = recordsHeld(header, file->size());
    if (!exclusive && header.recordCount == held + 1) {
        // Another writer's record is not whole yet: its header lock ends the append.
        FileLocks locks(*file);
        const auto offsets = LockScheme(header).headerOffsets();
        if (!locks.lock(offsets, io::LockKind::Shared, kHeaderLockBudget))
            throw InUseError("the header of " + lastComponent(path) + " is locked by another user");
        try {
            header = readHeader(*file, true);
        } catch (...) {
            locks.unlock(offsets);
            throw;
        }
        locks.unlock(offsets);
    } else if (!(exclusive && acceptLongCount)) {
        header = readHeader(*file, true);
    }
    const auto codePage = CodePage::fromMark(header.codePageMark);
    if (!codePage) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        throw TableError(path + ": code page mark 0x" + kHex[header.codePageMark >> 4] +
                         kHex[header.codePageMark & 15] + " is not supported");
    }
    return std::unique_ptr<DbfFile>(
        new DbfFile(std::move(file), std::move(header), *codePage, readOnly, exclusive));
}

DbfFile::DbfFile(std::unique_ptr<io::File> file, dbf::Header header, CodePage codePage,
                 bool readOnly, bool exclusive)
    : m_file(std::move(file)),
      m_fileName(lastComponent(m_file->path())),
      m_header(std::move(header)),
      m_codePage(codePage),
      m_scheme(m_header),
      m_locks(*m_file),
      m_readOnly(readOnly),
      m_exclusive(false) {
    if (exclusive) {
        refreshKnownCount();
        m_exclusive = true;
    }
}

void DbfFile::refreshKnownCount() {
    m_knownCount = uint32_t(std::min<uint64_t>(headerCount(), recordsFileHolds()));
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
    return recordsHeld(m_header, m_file->size());
}

uint32_t DbfFile::recordCount() const {
    if (m_batch) return m_batchCount;
    if (m_exclusive) return m_knownCount;
    return uint32_t(std::min<uint64_t>(headerCount(), recordsFileHolds()));
}

uint32_t DbfFile::countForReading() const {
    if (m_batch) return m_batchCount;
    return m_exclusive ? m_knownCount : headerCount();
}

bool DbfFile::readCountedRecord(uint32_t recno, uint32_t count, std::string& out) const {
    if (recno == 0 || recno > count) return false;
    out.resize(m_header.recordLength);
    return m_file->readUpTo(recordPosition(recno), out.data(), out.size()) == out.size();
}

void DbfFile::readRecords(uint32_t first, uint32_t n, std::string& out) const {
    out.resize(size_t(n) * m_header.recordLength);
    m_file->readAt(recordPosition(first), out.data(), out.size());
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

std::string DbfFile::blankRecord() const {
    std::string record(m_header.recordLength, ' ');
    for (const auto& f : m_header.fields) {
        const bool text = f.type == 'C' || f.type == 'D' || f.type == 'N' || f.type == 'F' ||
                          f.type == 'L' ||
                          ((f.type == 'M' || f.type == 'G' || f.type == 'P') && f.length == 10);
        if (!text) std::fill_n(record.begin() + f.offset, f.length, '\0');
    }
    record[0] = char(dbf::kRecordActive);
    return record;
}

bool DbfFile::lockRecord(uint32_t recno) {
    return m_locks.lock(m_scheme.recordOffsets(recno), io::LockKind::Exclusive, kRecordLockBudget);
}

void DbfFile::unlockRecord(uint32_t recno) noexcept {
    m_locks.unlock(m_scheme.recordOffsets(recno));
}

void DbfFile::writeRecord(uint32_t recno, std::string_view record) {
    if (m_readOnly) throw TableError(m_fileName + " is read-only");
    m_file->writeAt(recordPosition(recno), record.data(), record.size());
    uint8_t date[3];
    dbf::encodeUpdateDate(date, todayLocal(), m_header.version);
    m_file->writeAt(dbf::kUpdateOffset, date, sizeof date);
    if (m_batch)
        m_batchWritten = true;
    else
        m_file->sync();
}

void DbfFile::lockHeader(io::LockKind kind) {
    if (!m_locks.lock(m_scheme.headerOffsets(), kind, kHeaderLockBudget))
        throw InUseError("the header of " + m_fileName + " is locked by another user");
}

void DbfFile::unlockHeader() noexcept {
    m_locks.unlock(m_scheme.headerOffsets());
}

uint32_t DbfFile::reserveAppend() {
    if (m_readOnly) throw TableError(m_fileName + " is read-only");
    lockHeader();
    try {
        const uint32_t recno = recordCount() + 1;
        if (!lockRecord(recno))
            throw InUseError("record " + std::to_string(recno) + " of " + m_fileName +
                             " is locked by another user");
        return recno;
    } catch (...) {
        unlockHeader();
        throw;
    }
}

void DbfFile::writeAppended(uint32_t recno, std::string_view record) {
    std::string bytes(record);
    bytes.push_back(char(dbf::kEndOfFile));
    m_file->writeAt(recordPosition(recno), bytes.data(), bytes.size());
    m_file->sync();
    writeCount(recno);
}

void DbfFile::writeCount(uint32_t count) {
    uint8_t update[dbf::kUpdateSize];
    dbf::encodeUpdateDate(update, todayLocal(), m_header.version);
    io::writeLe32(update + 3, count);
    m_file->writeAt(dbf::kUpdateOffset, update, sizeof update);
    m_file->sync();
    if (m_exclusive) m_knownCount = count;
}

void DbfFile::beginBatch() {
    if (m_readOnly) throw TableError(m_fileName + " is read-only");
    if (m_batch) return;
    lockHeader();
    try {
        m_batchStart = m_batchCount = recordCount();
    } catch (...) {
        unlockHeader();
        throw;
    }
    m_batch = true;
    m_batchWritten = false;
}

uint32_t DbfFile::appendInBatch(std::string_view record) {
    const uint32_t recno = m_batchCount + 1;
    if (!lockRecord(recno))
        throw InUseError("record " + std::to_string(recno) + " of " + m_fileName +
                         " is locked by another user");
    struct Unlock {
        DbfFile& dbf;
        uint32_t recno;
        ~Unlock() { dbf.unlockRecord(recno); }
    } unlock{*this, recno};
    std::string bytes(record);
    bytes.push_back(char(dbf::kEndOfFile));
    m_file->writeAt(recordPosition(recno), bytes.data(), bytes.size());
    return m_batchCount = recno;
}

// Records, flush, count, flush: a count never names a record that is not on disk.
void DbfFile::endBatch() {
    if (!m_batch) return;
    m_batch = false;
    const HeaderUnlock unlock{*this};
    if (m_batchCount == m_batchStart && !m_batchWritten) return;
    m_file->sync();
    if (m_batchCount != m_batchStart) writeCount(m_batchCount);
}

void DbfFile::cancelBatch() {
    if (!m_batch) return;
    m_batch = false;
    const HeaderUnlock unlock{*this};
    if (m_batchCount != m_batchStart) {
        // Nobody else could append meanwhile: the batch's records are the file's last ones.
        const uint64_t end = recordPosition(m_batchStart + 1);
        const char marker = char(dbf::kEndOfFile);
        m_file->writeAt(end, &marker, 1);
        m_file->truncate(end + 1);
        m_batchWritten = true;
    }
    if (m_batchWritten) m_file->sync();
}

std::vector<std::string> DbfFile::settleCount() {
    const uint32_t counted = headerCount();
    const uint64_t held = recordsFileHolds();
    if (held == counted) return {};
    if (m_readOnly) throw TableError(m_fileName + " is read-only");
    if (held < counted && !m_exclusive)
        throw TableError(m_fileName + ": the header counts " + std::to_string(counted) +
                         " records but the file holds only " + std::to_string(held) +
                         "; open it exclusively to mend the count");
    const uint32_t whole = uint32_t(std::min<uint64_t>(counted, held));
    const uint64_t end = recordPosition(whole + 1);
    m_file->truncate(end);
    const char marker = char(dbf::kEndOfFile);
    m_file->writeAt(end, &marker, 1);
    m_file->sync();
    if (m_exclusive) refreshKnownCount();
    if (held > counted)
        return {m_fileName + ": cut " + std::to_string(held - counted) +
                " record(s) past the header's count of " + std::to_string(counted)};
    writeCount(whole);
    return {m_fileName + ": the header counted " + std::to_string(counted) +
            " records, the file holds " + std::to_string(held) + "; the count is now " +
            std::to_string(held)};
}

void DbfFile::markStructuralIndex() {
    if (m_readOnly) throw TableError(m_fileName + " is read-only");
    m_header.flags |= dbf::kFlagStructuralIndex;
    const uint8_t flags = m_header.flags;
    m_file->writeAt(dbf::kFlagsOffset, &flags, 1);
    m_file->sync();
    m_scheme = LockScheme(m_header);
}

}  // namespace kvd::tables
