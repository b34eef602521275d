#include "journal/Journal.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <random>

#include "TableError.h"
#include "io/ByteCodec.h"

namespace kvd::tables {
namespace {

constexpr size_t kFrameHead = 9;  // kind, length, salt
constexpr size_t kFrameTail = 4;
constexpr uint32_t kVersion = 2;
constexpr std::string_view kMagic = "KVDJ";
constexpr size_t kBufferLimit = size_t(512) << 10;
constexpr size_t kSmallBuffer = size_t(64) << 10;
// A journal between groups (header and K frame) is far below this; anything larger holds a group.
constexpr uint64_t kQuietLimit = 4096;

// Does not check the length: the caller makes sure that four bytes lie at the position.
uint32_t le32At(std::string_view s, size_t at) {
    return io::readLe32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

uint32_t newSalt() {
    std::random_device device;
    const auto now = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    const uint32_t salt = device() ^ uint32_t(now) ^ uint32_t(now >> 32);
    return salt ? salt : 1;
}

std::string_view bytesOf(const void* p, size_t n) {
    return {static_cast<const char*>(p), n};
}

}  // namespace

// Eight bytes a step through eight tables.
uint32_t crc32Of(const uint8_t* bytes, size_t n, uint32_t crc) {
    static const auto tables = [] {
        std::array<std::array<uint32_t, 256>, 8> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        return t;
    }();
    crc = ~crc;
    for (; n >= 8; n -= 8, bytes += 8) {
        const uint32_t low = crc ^ io::readLe32(bytes), high = io::readLe32(bytes + 4);
        crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
              tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
              tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
    }
    for (; n > 0; --n, ++bytes) crc = tables[0][(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// A dot counts as the start of an extension only after the last slash, and the extension's first
// letter decides the case: data/filelog.dbf gives data/filelog.jnl, while dir.old/FILELOG has no
// extension and gives dir.old/FILELOG.JNL.
std::string journalPathFor(const std::string& tablePath) {
    const auto slash = tablePath.find_last_of('/');
    const auto dot = tablePath.find_last_of('.');
    const bool hasDot = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string base = hasDot ? tablePath.substr(0, dot) : tablePath;
    const bool lower = hasDot && dot + 1 < tablePath.size() && tablePath[dot + 1] >= 'a' &&
                       tablePath[dot + 1] <= 'z';
    return base + (lower ? ".jnl" : ".JNL");
}

Journal::Journal(io::FileOpener& files, std::string path, std::string likePath)
    : m_files(&files), m_path(std::move(path)), m_likePath(std::move(likePath)) {}

// Members are initialized in the order they are declared, so the path is read before the file is
// moved from, and the size after m_file has it.
Journal::Journal(std::unique_ptr<io::File> file)
    : m_path(file->path()), m_file(std::move(file)), m_end(m_file->size()) {}

Journal::~Journal() = default;

std::string Journal::fileName() const {
    return m_path.substr(m_path.find_last_of('/') + 1);
}

// A new journal's name reaches the disk with its folder: without that flush a power cut could
// lose the file while the index it guards is half written.
io::File& Journal::file() const {
    if (!m_file && !openIfPresent()) {
        m_file = m_files->create(m_path, m_likePath);
        m_files->syncFolderOf(m_path);
        m_end = 0;
    }
    return *m_file;
}

io::File* Journal::openIfPresent() const {
    if (!m_file) {
        try {
            m_file = m_files->open(m_path, io::OpenMode::ReadWrite);
        } catch (const NotFoundError&) {
            return nullptr;  // none yet: made at the first group that writes
        } catch (const TableError&) {
            // Readable for a listing; a group that must write it fails there, naming it.
            m_file = m_files->open(m_path, io::OpenMode::ReadOnly);
            m_readOnly = true;
        }
    }
    return m_file.get();
}

std::string Journal::writeFault() const {
    if (openIfPresent()) return m_readOnly ? m_path + " cannot be written" : std::string();
    if (m_files && !io::canCreateBeside(m_path))
        return m_path + " cannot be made: its folder cannot be written";
    return {};
}

bool Journal::empty() const {
    if (!m_buffer.empty()) return false;
    const io::File* f = openIfPresent();
    if (!f || f->size() == 0) return true;
    if (f->size() > kQuietLimit) return false;
    const Contents contents = read();
    return contents.foreign.empty() && !contents.group && !contents.sealed;
}

Journal::Contents Journal::read() const {
    Contents contents;
    const io::File* opened = openIfPresent();
    if (!opened || opened->size() == 0) return contents;
    const io::File& f = *opened;
    const uint64_t size = f.size();
    std::vector<PageImage> pending;
    bool header = false;
    uint32_t salt = 0;
    std::string payload;
    for (uint64_t at = 0; at + kFrameHead + kFrameTail <= size;) {
        // Read outside a group's locks too (does the open find anything to settle?): a journal
        // another program is writing meanwhile ends where a read comes up short.
        uint8_t head[kFrameHead];
        if (f.readUpTo(at, head, sizeof head) != sizeof head) break;
        const uint32_t n = io::readLe32(head + 1);
        if (n > size || at + kFrameHead + n + kFrameTail > size) break;
        if (header && io::readLe32(head + 5) != salt) break;  // an older journal's frame
        payload.resize(n);
        if (f.readUpTo(at + kFrameHead, payload.data(), n) != n) break;
        uint8_t tail[kFrameTail];
        if (f.readUpTo(at + kFrameHead + n, tail, sizeof tail) != sizeof tail) break;
        uint32_t crc = crc32Of(head, sizeof head);
        crc = crc32Of(reinterpret_cast<const uint8_t*>(payload.data()), n, crc);
        if (crc != io::readLe32(tail)) break;
        const char kind = char(head[0]);
        const uint64_t next = at + kFrameHead + n + kFrameTail;
        if (!header) {
            if (kind != 'H' || n < 4 + kMagic.size() || le32At(payload, 0) != kVersion ||
                payload.compare(4, kMagic.size(), kMagic) != 0) {
                contents.foreign = "it is not a journal of this program's version";
                return contents;
            }
            if (payload.substr(4 + kMagic.size()) != m_owner) {
                contents.foreign = "it belongs to another table or to another form of this one";
                return contents;
            }
            header = true;
            salt = io::readLe32(head + 5);
        } else if (kind == 'K' && n == 4 && !contents.group) {
            contents.keyedKnown = true;
            contents.keyed = le32At(payload, 0);
        } else if (kind == 'G' && n == 4 && !contents.group) {
            contents.group = true;
            contents.count = le32At(payload, 0);
            contents.groupEnd = next;
        } else if (kind == 'E' && n > 4 && n % 2 == 0 && contents.group && pending.empty()) {
            const size_t half = (n - 4) / 2;
            contents.edits.push_back(
                {le32At(payload, 0), payload.substr(4, half), payload.substr(4 + half)});
            contents.groupEnd = next;
        } else if (kind == 'R' && n == 4 && contents.group && pending.empty()) {
            contents.durableKnown = true;
            contents.durable = le32At(payload, 0);
            contents.groupEnd = next;
        } else if (kind == 'P' && n >= 8) {
            const uint32_t offset = le32At(payload, 0), pages = le32At(payload, 4);
            if (pages == 0 || uint64_t(pages) * (5 + 512) + 8 != n) break;
            const uint64_t bytesAt = at + kFrameHead + 8 + uint64_t(pages) * 5;
            for (uint32_t i = 0; i < pages; ++i)
                pending.push_back({offset + i * 512u, bytesAt + uint64_t(i) * 512,
                                   le32At(payload, 8 + size_t(i) * 4),
                                   PageRole(uint8_t(payload[8 + size_t(pages) * 4 + i]))});
        } else if (kind == 'S' && n == 8) {
            contents.sealed = true;
            contents.sizeBefore = le32At(payload, 0);
            contents.sizeAfter = le32At(payload, 4);
            contents.pages = std::move(pending);
            break;
        } else {
            break;
        }
        at = next;
    }
    if (!header) contents.foreign = "its header is missing or damaged";
    return contents;
}

// Built in place in the buffer: the word (LE32), then the parts. The buffer is written out
// before a frame would take it past its limit, so it never holds more (a frame larger than the
// limit alone excepted).
void Journal::frame(char kind, uint32_t word, std::initializer_list<std::string_view> parts) {
    size_t n = 4;
    for (const auto part : parts) n += part.size();
    const size_t frameBytes = kFrameHead + n + kFrameTail;
    if (!m_buffer.empty() && m_buffer.size() + frameBytes > kBufferLimit) flushBuffer();
    const size_t start = m_buffer.size();
    // Small groups keep a small buffer; a bulk one takes the limit at once instead of doubling.
    if (start + frameBytes > kSmallBuffer) m_buffer.reserve(kBufferLimit);
    m_buffer.resize(start + frameBytes);
    auto* at = reinterpret_cast<uint8_t*>(m_buffer.data()) + start;
    at[0] = uint8_t(kind);
    io::writeLe32(at + 1, uint32_t(n));
    io::writeLe32(at + 5, m_salt);
    io::writeLe32(at + kFrameHead, word);
    size_t put = kFrameHead + 4;
    for (const auto part : parts) {
        std::copy(part.begin(), part.end(), at + put);
        put += part.size();
    }
    io::writeLe32(at + put, crc32Of(at, put));
}

void Journal::writeHeader() {
    m_durableAt = m_syncedEnd = 0;
    m_buffer.clear();
    m_runs.clear();
    m_sealed = {};
    m_end = 0;
    m_salt = newSalt();
    frame('H', kVersion, {kMagic, m_owner});
}

void Journal::flushBuffer() {
    if (m_buffer.empty()) return;
    file().writeAt(m_end, m_buffer.data(), m_buffer.size());
    // Moved only after the write succeeded; if it throws, the frames stay buffered for the same
    // place.
    m_end += m_buffer.size();
    m_buffer.clear();
}

void Journal::sync() {
    flushBuffer();
    file().sync();
    m_syncedEnd = m_end;
}

// Written over the quiet journal from its start; a frame of the one before that is left after
// it carries the old salt and ends the read. Not flushed here: the records a group appends are
// found past the K frame's count whether or not G reached the disk, and an E frame's flush, or
// the seal's, takes it down.
void Journal::beginGroup(uint32_t count) {
    writeHeader();
    frame('G', count, {});
    flushBuffer();
    m_groupEnd = m_end;
}

void Journal::noteEdit(uint32_t recno, std::string_view original, std::string_view after) {
    assert(groupBegun() && original.size() == after.size());
    frame('E', recno, {original, after});
}

void Journal::flushEdits() {
    sync();
    m_groupEnd = m_end;
}

// Part of the group's part: once the index is written, only this says the records are whole.
void Journal::noteDurable(uint32_t count) {
    assert(groupBegun());
    frame('R', count, {});
    flushBuffer();
    m_groupEnd = m_durableAt = m_end;
}

void Journal::keepGroupPart(const Contents& contents) {
    if (!contents.foreign.empty() || !contents.group) {
        m_groupEnd = m_end = 0;  // what is there is not kept: the next frames start afresh
        m_buffer.clear();
        m_runs.clear();
        m_sealed = {};
        return;
    }
    m_groupEnd = contents.groupEnd;
    // Our frames go on after the kept ones, so they carry its salt.
    uint8_t head[kFrameHead];
    file().readAt(0, head, sizeof head);
    m_salt = io::readLe32(head + 5);
    dropIndexPart();
}

Journal::Bytes Journal::addPages(uint32_t offset, const uint8_t* pages, size_t bytes,
                                 const uint32_t* crcBefore, const PageRole* roles) {
    if (m_end == 0 && m_buffer.empty()) writeHeader();  // an update outside a group
    const uint32_t count = uint32_t(bytes / 512);
    std::string meta(size_t(count) * 5 + 4, '\0');
    auto* m = reinterpret_cast<uint8_t*>(meta.data());
    io::writeLe32(m, count);
    for (uint32_t i = 0; i < count; ++i) {
        io::writeLe32(m + 4 + size_t(i) * 4, crcBefore[i]);
        m[4 + size_t(count) * 4 + i] = uint8_t(roles[i]);
    }
    const uint64_t bytesAt = m_end + m_buffer.size() + kFrameHead + 4 + meta.size();
    frame('P', offset, {meta, bytesOf(pages, bytes)});
    const Bytes where{offset, bytesAt, uint32_t(bytes)};
    m_runs.push_back(where);
    for (uint32_t i = 0; i < count; ++i)
        m_sealed.pages.push_back(
            {offset + i * 512u, bytesAt + uint64_t(i) * 512, crcBefore[i], roles[i]});
    return where;
}

void Journal::seal(uint32_t sizeBefore, uint32_t sizeAfter) {
    uint8_t after[4];
    io::writeLe32(after, sizeAfter);
    frame('S', sizeBefore, {bytesOf(after, sizeof after)});
    sync();
    m_sealed.sealed = true;
    m_sealed.sizeBefore = sizeBefore;
    m_sealed.sizeAfter = sizeAfter;
}

// A journal read back (nothing buffered) has every frame in the file.
void Journal::readBytes(const Bytes& bytes, uint8_t* out) const {
    if (!m_buffer.empty() && bytes.position >= m_end)
        std::copy_n(m_buffer.data() + (bytes.position - m_end), bytes.length, out);
    else
        file().readAt(bytes.position, out, bytes.length);
}

bool Journal::findIndexPage(uint32_t offset, Bytes& found) const {
    for (auto run = m_runs.rbegin(); run != m_runs.rend(); ++run) {
        if (offset >= run->offset &&
            uint64_t(offset) + 512 <= uint64_t(run->offset) + run->length) {
            found = {offset, run->position + (offset - run->offset), 512};
            return true;
        }
    }
    return false;
}

void Journal::dropIndexPart() {
    m_buffer.clear();
    m_runs.clear();
    m_sealed = {};
    m_end = m_groupEnd;
    if (!m_file && m_groupEnd == 0) return;
    if (file().size() != m_end) file().truncate(m_end);
}

// Not flushed: a journal a power cut brings back names a group whose every write is on disk. Its
// sealed pages are written again only where each still holds its own bytes or the ones before
// (the same bytes again); where another program wrote since, nothing is, and the index is
// checked. Its records are keyed already, so looking them up changes nothing.
void Journal::finish(uint32_t keyed) {
    writeHeader();
    frame('K', keyed, {});
    flushBuffer();
    if (file().size() > m_end) file().truncate(m_end);
    m_groupEnd = 0;
}

}  // namespace kvd::tables
