#include "DbfFile.h"

#include <algorithm>
#include <cassert>

#include "DateText.h"
#include "FieldCodec.h"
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

std::unique_ptr<io::File> openReadWriteOrReadOnly(io::FileOpener& files, const std::string& path,
                                                  bool exclusive, bool& readOnly) {
    readOnly = false;
    try {
        return files.open(path, io::OpenMode::ReadWrite);
    } catch (const TableError&) {
        // Exclusive use gets no read-only fallback; the first failure goes to the caller.
        if (exclusive) throw;
        auto file = files.open(path, io::OpenMode::ReadOnly);
        readOnly = true;
        return file;
    }
}

// The header first, then the size: an append that lands in between makes the file longer,
// never the count larger than the file.
dbf::Header readHeader(const io::File& file, bool countMustFit) {
    std::string first(dbf::kFileHeaderSize, '\0');
    // This size only bounds the two reads. parseHeader gets a fresh file.size() taken after them,
    // which is what keeps a concurrent append from making the count look too large.
    const uint64_t sizeBefore = file.size();
    first.resize(std::min<uint64_t>(sizeBefore, dbf::kFileHeaderSize));
    file.readAt(0, first.data(), first.size());
    std::string whole = first;
    if (first.size() == dbf::kFileHeaderSize) {
        whole.resize(std::min<uint64_t>(sizeBefore, dbf::headerLengthOf(first)));
        file.readAt(0, whole.data(), whole.size());
        // A stored header length below 32 would leave too few bytes here. Going back to the first
        // 32 lets parseHeader name the bad header length instead of reporting a short file.
        if (whole.size() < dbf::kFileHeaderSize) whole = first;
    }
    return dbf::parseHeader(whole, file.size(), file.path(), countMustFit);
}

uint64_t recordsHeld(const dbf::Header& header, uint64_t size) {
    // The guard keeps the unsigned subtraction from wrapping. The division drops a partial record
    // and the end marker: with header length 97, record length 20 and size 138, 41 / 20 gives 2
    // records.
    return size < header.headerLength ? 0 : (size - header.headerLength) / header.recordLength;
}

}  // namespace

std::unique_ptr<DbfFile> DbfFile::open(const std::string& path, bool exclusive,
                                       bool acceptLongCount, io::FileOpener& files) {
    bool readOnly = false;
    auto file = openReadWriteOrReadOnly(files, path, exclusive, readOnly);
    return open(std::move(file), exclusive, readOnly, acceptLongCount);
}

std::unique_ptr<DbfFile> DbfFile::open(std::unique_ptr<io::File> file, bool exclusive,
                                       bool readOnly, bool acceptLongCount) {
    const std::string path = file->path();
    takeShareMode(*file, lastComponent(path), exclusive);
    // The count is not checked against the file yet, because a count one too high may be an append
    // in progress and acceptLongCount may allow more.
    dbf::Header header = readHeader(*file, false);
    const uint64_t held = recordsHeld(header, file->size());
    if (!exclusive && header.recordCount == held + 1) {
        // Another writer's record is not whole yet: its header lock ends the append.
        FileLocks locks(*file);
        // The lock offsets depend on the header, so they come from the first read, and the same
        // list is used for the unlock.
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
        // This second read enforces the count. Only an exclusive open with acceptLongCount skips
        // it and keeps the header as first read.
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
        // m_exclusive turns true only after m_knownCount is filled, because from then on
        // recordCount answers from it without reading the file.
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
    // recno counts from 1, and 0 would wrap. Widening before the multiplication keeps large tables
    // from overflowing 32 bits. With header length 97 and record length 20, record 3 starts at 97
    // + 2 * 20 = 137.
    return m_header.headerLength + uint64_t(recno - 1) * m_header.recordLength;
}

uint32_t DbfFile::headerCount() const {
    return dbf::recordCountOf(readFirst32());
}

uint64_t DbfFile::recordsFileHolds() const {
    return recordsHeld(m_header, m_file->size());
}

uint32_t DbfFile::recordCount() const {
    // During a batch the header on disk still has the old count, so our own appends show up only
    // in m_batchCount.
    if (m_batch) return m_batchCount;
    if (m_exclusive) return m_knownCount;
    return uint32_t(std::min<uint64_t>(headerCount(), recordsFileHolds()));
}

uint32_t DbfFile::countForReading() const {
    if (m_batch) return m_batchCount;
    // Unlike recordCount, the shared case skips the file size; readCountedRecord finds a missing
    // record by its short read.
    return m_exclusive ? m_knownCount : headerCount();
}

bool DbfFile::readCountedRecord(uint32_t recno, uint32_t count, std::string& out) const {
    if (recno == 0 || recno > count) return false;
    if (const auto kept = m_deferred.find(recno); kept != m_deferred.end()) {
        out = kept->second;
        return true;
    }
    if (const size_t at = pendingAt(recno); at != kNotPending) {
        out = m_pendingAppends.substr(at, m_header.recordLength);
        return true;
    }
    out.resize(m_header.recordLength);
    if (m_blocks.keeping())
        return m_blocks.read(*m_file, recordPosition(recno), out.data(), out.size());
    return m_file->readUpTo(recordPosition(recno), out.data(), out.size()) == out.size();
}

void DbfFile::readRecords(uint32_t first, uint32_t n, std::string& out) const {
    const size_t length = m_header.recordLength;
    out.resize(size_t(n) * length);
    // Records the batch still holds in memory lie past those on disk.
    const uint32_t onDisk = m_pendingAppends.empty()
                                ? n
                                : std::min(n, uint32_t(std::max(first, m_pendingFirst) - first));
    if (onDisk > 0) m_file->readAt(recordPosition(first), out.data(), size_t(onDisk) * length);
    for (uint32_t i = onDisk; i < n; ++i)
        m_pendingAppends.copy(out.data() + size_t(i) * length, length, pendingAt(first + i));
}

std::string DbfFile::readRecord(uint32_t recno) const {
    const uint32_t count = recordCount();
    if (recno == 0 || recno > count)
        throw TableError(m_fileName + ": record " + std::to_string(recno) +
                         " does not exist (the table holds " + std::to_string(count) + ")");
    if (const auto kept = m_deferred.find(recno); kept != m_deferred.end()) return kept->second;
    if (const size_t at = pendingAt(recno); at != kNotPending)
        return m_pendingAppends.substr(at, m_header.recordLength);
    std::string record(m_header.recordLength, '\0');
    m_file->readAt(recordPosition(recno), record.data(), record.size());
    return record;
}

std::string DbfFile::blankRecord() const {
    std::string record(m_header.recordLength, ' ');
    for (const auto& f : m_header.fields) {
        // Memo-like fields (M, G, P) are text only at length 10; at another length they are filled
        // with zero bytes, like the remaining types.
        const bool text = f.type == 'C' || f.type == 'D' || f.type == 'N' || f.type == 'F' ||
                          f.type == 'L' ||
                          ((f.type == 'M' || f.type == 'G' || f.type == 'P') && f.length == 10);
        if (!text) std::fill_n(record.begin() + f.offset, f.length, '\0');
    }
    record[0] = char(dbf::kRecordActive);
    return record;
}

bool DbfFile::lockRecord(uint32_t recno) {
    if (inAppendRuns(recno)) return true;  // the batch holds it already
    return m_locks.lock(m_scheme.recordOffsets(recno), io::LockKind::Exclusive, kRecordLockBudget);
}

void DbfFile::unlockRecord(uint32_t recno) noexcept {
    if (inAppendRuns(recno)) return;  // the batch's, still
    m_locks.unlock(m_scheme.recordOffsets(recno));
}

bool DbfFile::openElsewhere() const {
    return !m_exclusive && m_file->heldElsewhere(kOpenMarker, 1);
}

bool DbfFile::anyRecordLocked() const {
    for (const ByteRange& range : m_scheme.recordRange(1, std::max<uint32_t>(1, headerCount()))) {
        if (!m_file->tryLock(range.offset, range.length, io::LockKind::Shared)) return true;
        m_file->unlock(range.offset, range.length);
    }
    return false;
}

constexpr uint64_t kDiskBlock = 512;

bool DbfFile::spansBlocks(uint32_t recno) const {
    const uint64_t at = recordPosition(recno);
    return at / kDiskBlock != (at + m_header.recordLength - 1) / kDiskBlock;
}

bool DbfFile::isBlockMix(uint32_t recno, std::string_view record, std::string_view a,
                         std::string_view b) const {
    const uint64_t at = recordPosition(recno);
    for (size_t from = 0; from < record.size();) {
        const size_t to = std::min<size_t>(record.size(),
                                           (at + from) / kDiskBlock * kDiskBlock + kDiskBlock - at);
        const auto part = record.substr(from, to - from);
        if (part != a.substr(from, to - from) && part != b.substr(from, to - from)) return false;
        from = to;
    }
    return true;
}

void DbfFile::writeRecord(uint32_t recno, std::string_view record) {
    if (m_readOnly) throw TableError(m_fileName + " is read-only");
    if (const size_t at = pendingAt(recno); at != kNotPending) {  // an append not yet written
        m_pendingAppends.replace(at, record.size(), record);
        return;
    }
    m_blocks.drop();
    m_file->writeAt(recordPosition(recno), record.data(), record.size());
    uint8_t date[3];
    dbf::encodeUpdateDate(date, todayLocal(), m_header.version);
    m_file->writeAt(dbf::kUpdateOffset, date, sizeof date);
    if (m_batch)
        m_batchWritten = true;
    else
        m_file->sync();
}

void DbfFile::deferRewrite(uint32_t recno, std::string_view record) {
    assert(m_batch);
    if (pendingAt(recno) != kNotPending) {
        writeRecord(recno, record);
        return;
    }
    m_blocks.drop();
    m_deferred[recno] = std::string(record);
}

void DbfFile::writeDeferred() {
    auto deferred = std::move(m_deferred);
    m_deferred.clear();
    for (const auto& [recno, record] : deferred) writeRecord(recno, record);
}

void DbfFile::lockHeader(io::LockKind kind) {
    if (!m_locks.lock(m_scheme.headerOffsets(), kind, kHeaderLockBudget))
        throw InUseError("the header of " + m_fileName + " is locked by another user");
    // A shared hold does not count here, so it does not satisfy the assertion in writeCount.
    m_headerLocked = kind == io::LockKind::Exclusive;
}

void DbfFile::unlockHeader() noexcept {
    m_locks.unlock(m_scheme.headerOffsets());
    m_headerLocked = false;
}

void DbfFile::writeCount(uint32_t count) {
    assert(m_exclusive || m_headerLocked);  // the count moves only under the header lock
    uint8_t update[dbf::kUpdateSize];
    dbf::encodeUpdateDate(update, todayLocal(), m_header.version);
    // The count follows the three date bytes directly, so date and count go out in a single write.
    io::writeLe32(update + 3, count);
    m_file->writeAt(dbf::kUpdateOffset, update, sizeof update);
    m_file->sync();
    if (m_exclusive) m_knownCount = count;
}

void DbfFile::beginBatch() {
    if (m_readOnly) throw TableError(m_fileName + " is read-only");
    if (m_batch) return;
    m_blocks.drop();
    lockHeader();
    try {
        // The count is read only once the lock is held, so it cannot move under other writers that
        // respect the lock. m_batchStart keeps the header's own figure while m_batchCount is
        // capped by the file size; if they differ, endBatch writes the count even without an
        // append.
        m_batchStart = headerCount();
        m_batchCount = uint32_t(std::min<uint64_t>(m_batchStart, recordsFileHolds()));
    } catch (...) {
        unlockHeader();
        throw;
    }
    m_batch = true;
    m_batchWritten = false;
}

bool DbfFile::looksWhole(std::string_view record) const {
    const auto flag = uint8_t(record[0]);
    if (flag != dbf::kRecordActive && flag != dbf::kRecordDeleted) return false;
    return std::all_of(m_header.fields.begin(), m_header.fields.end(),
                       [record](const auto& f) { return looksWritten(f, fieldBytes(f, record)); });
}

uint32_t DbfFile::blankTorn(uint32_t first, uint32_t last) {
    uint32_t blanked = 0;
    std::string record(m_header.recordLength, '\0');
    std::string blank = blankRecord();
    blank[0] = char(dbf::kRecordDeleted);
    for (uint32_t r = first; r <= last; ++r) {
        m_file->readAt(recordPosition(r), record.data(), record.size());
        if (looksWhole(record)) continue;
        m_file->writeAt(recordPosition(r), blank.data(), blank.size());
        m_batchWritten = true;
        ++blanked;
    }
    return blanked;
}

uint32_t DbfFile::wholeRecordsPast(uint32_t counted) const {
    const uint64_t held = recordsFileHolds();
    uint32_t whole = counted;
    std::string record;
    while (whole < held) {
        record.resize(m_header.recordLength);
        m_file->readAt(recordPosition(whole + 1), record.data(), record.size());
        if (!looksWhole(record)) break;
        ++whole;
    }
    return whole;
}

std::vector<std::string> DbfFile::takeIn(uint32_t whole) {
    auto done = keepWholeRecords(m_batchCount, whole);
    // The next append now goes after the records taken in, and the difference from m_batchStart
    // makes endBatch count them.
    m_batchCount = whole;
    return done;
}

// Records past counted: the first whole ones stay, to be counted; the damaged rest (a write a
// power cut stopped, never counted, so nobody can use it) is cut. What it did, one line each.
std::vector<std::string> DbfFile::keepWholeRecords(uint32_t counted, uint32_t whole) {
    std::vector<std::string> done;
    const uint64_t held = recordsFileHolds();
    if (whole < held) {
        cutAfter(whole);
        done.push_back(m_fileName + ": cut " + std::to_string(held - whole) +
                       " damaged record(s) past the header's count");
    }
    if (whole > counted)
        done.push_back(m_fileName + ": took in " + std::to_string(whole - counted) +
                       " record(s) that a stopped program wrote past the header's count");
    return done;
}

void DbfFile::cutAfter(uint32_t whole) {
    // The position of the record after the last whole one is where the data ends: with header
    // length 97, record length 20 and 2 whole records, the file is cut to 137 bytes and the marker
    // becomes byte 137.
    const uint64_t end = recordPosition(whole + 1);
    m_file->truncate(end);
    const char marker = char(dbf::kEndOfFile);
    m_file->writeAt(end, &marker, 1);
    // A cut may leave the batch's count unchanged, so this flag makes flushBatch sync it.
    m_batchWritten = true;
}

// Appends wait in memory and go to disk together in one write, under the lock of their record
// bytes, which the batch holds a growing run of at a time: nobody else adds records while the
// header is ours, so the bytes past the count are no other program's to lock but a file lock's,
// which refuses the append before anything is written.
uint32_t DbfFile::appendInBatch(std::string_view record) {
    assert(m_batch && record.size() == m_header.recordLength);
    const uint32_t recno = m_batchCount + 1;
    if (m_appendRuns.empty() || recno > m_appendRuns.back().second) lockAppendRun(recno);
    if (m_pendingAppends.empty()) m_pendingFirst = recno;
    m_pendingAppends.append(record);
    if (m_pendingAppends.size() >= kPendingAppendBytes) writePendingAppends();
    return m_batchCount = recno;
}

void DbfFile::lockAppendRun(uint32_t recno) {
    const uint32_t held =
        m_appendRuns.empty() ? 0 : m_appendRuns.back().second - m_appendRuns.front().first + 1;
    const uint32_t last = recno + std::max<uint32_t>(kFirstAppendRun, held) - 1;
    if (!m_locks.lock(m_scheme.recordRange(recno, last), io::LockKind::Exclusive,
                      kRecordLockBudget))
        throw InUseError("record " + std::to_string(recno) + " of " + m_fileName +
                         " is locked by another user");
    m_appendRuns.emplace_back(recno, last);
}

bool DbfFile::inAppendRuns(uint32_t recno) const {
    return !m_appendRuns.empty() && recno >= m_appendRuns.front().first &&
           recno <= m_appendRuns.back().second;
}

// Run by run, as each was taken: Windows releases only a range exactly as it was locked.
void DbfFile::releaseAppendRuns() noexcept {
    for (const auto& [first, last] : m_appendRuns)
        m_locks.unlock(m_scheme.recordRange(first, last));
    m_appendRuns.clear();
}

size_t DbfFile::pendingAt(uint32_t recno) const {
    if (recno < m_pendingFirst) return kNotPending;
    const size_t at = size_t(recno - m_pendingFirst) * m_header.recordLength;
    return at < m_pendingAppends.size() ? at : kNotPending;
}

void DbfFile::writePendingAppends() {
    if (m_pendingAppends.empty()) return;
    m_blocks.drop();
    m_pendingAppends.push_back(char(dbf::kEndOfFile));
    try {
        m_file->writeAt(recordPosition(m_pendingFirst), m_pendingAppends.data(),
                        m_pendingAppends.size());
    } catch (...) {
        m_pendingAppends.pop_back();  // still waiting, as they were
        throw;
    }
    m_pendingAppends.clear();
    m_batchWritten = true;
}

void DbfFile::flushBatch() {
    if (!m_batch) return;
    writePendingAppends();
    if (!m_batchWritten) return;
    m_file->sync();
    m_batchWritten = false;
}

// Records, flush, count, flush: a count never names a record that is not on disk.
void DbfFile::endBatch() {
    if (!m_batch) return;
    // The unlock runs when the method is left, also by an exception, so the header lock still
    // covers writeCount below.
    const HeaderUnlock unlock{*this};
    flushBatch();
    m_batch = false;
    if (m_batchCount != m_batchStart) writeCount(m_batchCount);
}

void DbfFile::abandonBatch() noexcept {
    m_deferred.clear();
    m_pendingAppends.clear();
    if (!m_batch) return;
    m_batch = false;
    releaseAppendRuns();
    unlockHeader();
    m_scheme = LockScheme(m_header);
}

std::vector<std::string> DbfFile::settleCount() {
    const uint32_t counted = headerCount();
    const uint64_t held = recordsFileHolds();
    if (held == counted) return {};
    if (m_readOnly) throw TableError(m_fileName + " is read-only");
    if (held < counted && !m_exclusive)
        throw TableError(m_fileName + ": the header counts " + std::to_string(counted) +
                         (counted == 1 ? " record" : " records") + " but the file holds only " +
                         std::to_string(held) + "; open it exclusively to mend the count");
    std::vector<std::string> done;
    uint32_t whole = uint32_t(held);
    if (held > counted) {
        whole = wholeRecordsPast(counted);
        done = keepWholeRecords(counted, whole);
    } else {
        done.push_back(m_fileName + ": the header counted " + std::to_string(counted) +
                       " records, the file holds " + std::to_string(held) + "; the count is now " +
                       std::to_string(held));
    }
    m_file->sync();
    writeCount(whole);
    return done;
}

void DbfFile::markStructuralIndex() {
    if (m_readOnly) throw TableError(m_fileName + " is read-only");
    // The flag is also set in m_header, since LockScheme is built from it and may choose other
    // offsets afterwards.
    m_header.flags |= dbf::kFlagStructuralIndex;
    const uint8_t flags = m_header.flags;
    m_file->writeAt(dbf::kFlagsOffset, &flags, 1);
    m_file->sync();
    if (!m_batch) m_scheme = LockScheme(m_header);  // a batch's header lock goes where it was
}

}  // namespace kvd::tables
