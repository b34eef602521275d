/*
 * Collects checksummed frames in a buffer, appends them to the journal file, and after a stop
 * reads them back up to the first frame that does not hold. The file has a group part (G, E and R
 * frames) followed by an index part (P frames and their S), and m_groupEnd marks the border so
 * that the second can be cut off alone. The next frame goes at m_end plus the buffer's size, and
 * positions handed out count on that sum. Group frames must come before the P frames of an update,
 * and seal comes last, because read() accepts no other order.
 */
#include "journal/Journal.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "TableError.h"
#include "io/ByteCodec.h"
#include "journal/MemoryBytes.h"

namespace kvd::tables {
namespace {

// The kind byte and the four length bytes.
constexpr size_t kFrameHead = 5;
constexpr size_t kFrameTail = 4;
constexpr size_t kBufferLimit = size_t(512) << 10;
constexpr size_t kSmallBuffer = size_t(64) << 10;

// CRC-32 (the zlib polynomial), eight bytes a step through eight tables.
uint32_t crc32(const uint8_t* bytes, size_t n, uint32_t crc = 0) {
    static const auto tables = [] {
        std::array<std::array<uint32_t, 256>, 8> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        // Entry t[k][i] is the effect of byte i followed by k zero bytes, which lets the main loop
        // look up eight bytes independently and combine them with XOR.
        for (uint32_t i = 0; i < 256; ++i)
            for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        return t;
    }();
    // The complement here undoes the one at the return, so the result for one piece can be passed
    // as crc for the next; read() checks head and payload that way.
    crc = ~crc;
    for (; n >= 8; n -= 8, bytes += 8) {
        const uint32_t low = crc ^ io::readLe32(bytes), high = io::readLe32(bytes + 4);
        // The first byte has seven more after it in the step and so uses table 7; the last has
        // none and uses table 0.
        crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
              tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
              tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
    }
    for (; n > 0; --n, ++bytes) crc = tables[0][(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Does not check the length: the caller makes sure that four bytes lie at the position.
uint32_t le32At(std::string_view s, size_t at) {
    return io::readLe32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

// Changes at every start of the machine: a journal written before it may name records that a
// power cut tore. Empty where the system does not say.
std::string bootId() {
    std::string id(36, '\0');
    if (std::FILE* f = std::fopen("/proc/sys/kernel/random/boot_id", "r")) {
        id.resize(std::fread(id.data(), 1, id.size(), f));
        std::fclose(f);
        return id;
    }
    return {};
}

}  // namespace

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

// Opens the file on first use, even from const methods, which is why m_file and m_end are mutable.
io::File& Journal::file() const {
    if (!m_file) {
        m_file = m_files->openOrCreate(m_path, m_likePath);
        m_end = m_file->size();
    }
    return *m_file;
}

bool Journal::empty() const {
    if (!m_file) {
        try {
            // Uses open and not openOrCreate, so that merely asking leaves no journal file behind.
            m_file = m_files->open(m_path, io::OpenMode::ReadWrite);
            m_end = m_file->size();
        } catch (const TableError&) {
            return true;  // none yet: made at the first group that writes
        }
    }
    return m_file->size() == 0 && m_buffer.empty();
}

Journal::Contents Journal::read() const {
    Contents contents;
    if (empty()) return contents;
    io::File& f = file();
    const uint64_t size = f.size();
    std::vector<Bytes> pending;
    // Nine bytes is the least a frame can take; a shorter rest is a torn end.
    for (uint64_t at = 0; at + kFrameHead + kFrameTail <= size;) {
        uint8_t head[kFrameHead];
        f.readAt(at, head, sizeof head);
        const uint32_t n = io::readLe32(head + 1);
        // The length is not yet covered by a checked CRC, so it is held against the file size
        // before memory is allocated for it.
        if (n > size || at + kFrameHead + n + kFrameTail > size) break;
        std::string payload(n, '\0');
        f.readAt(at + kFrameHead, payload.data(), n);
        uint8_t tail[kFrameTail];
        f.readAt(at + kFrameHead + n, tail, sizeof tail);
        uint32_t crc = crc32(head, sizeof head);
        crc = crc32(reinterpret_cast<const uint8_t*>(payload.data()), n, crc);
        if (crc != io::readLe32(tail)) break;
        const char kind = char(head[0]);
        const uint64_t next = at + kFrameHead + n + kFrameTail;
        if (kind == 'G' && n >= 4 && at == 0) {
            contents.group = true;
            contents.count = le32At(payload, 0);
            // A G frame of exactly four bytes carries no boot id. The test for n > 4 keeps two
            // unknown ids, both empty, from passing as the same boot.
            contents.sameBoot = payload.substr(4) == bootId() && n > 4;
            contents.groupEnd = next;
        } else if (kind == 'R' && n == 4 && contents.group && pending.empty()) {
            contents.durable = le32At(payload, 0);
            contents.groupEnd = next;
        } else if (kind == 'E' && n > 4 && contents.group && pending.empty()) {
            contents.edits.push_back({le32At(payload, 0), payload.substr(4)});
            contents.groupEnd = next;
        } else if (kind == 'P' && n > 4) {
            // The position skips the head and the offset word. A P frame at 100 with 20 bytes has
            // n = 24, its bytes start at 109, and the next frame starts at 133.
            pending.push_back({le32At(payload, 0), at + kFrameHead + 4, n - 4});
        } else if (kind == 'S' && n == 4) {
            // Only here do the collected P frames reach the result; without a valid S they are
            // dropped, and the index part counts as not written.
            contents.sealed = true;
            contents.counterBefore = le32At(payload, 0);
            contents.bytes = std::move(pending);
            break;
        } else {
            break;
        }
        at = next;
    }
    return contents;
}

// Built in place in the buffer: the word (LE32), then the bytes. The buffer is written out
// before a frame would take it past its limit, so it never holds more (a frame larger than the
// limit alone excepted).
void Journal::frame(char kind, uint32_t word, const void* bytes, size_t n) {
    // The payload is the word plus n bytes, so a 100-byte record makes a frame of 113. E and P
    // frames need at least one byte, as read() stops at an empty one.
    const size_t frameBytes = kFrameHead + 4 + n + kFrameTail;
    if (!m_buffer.empty() && m_buffer.size() + frameBytes > kBufferLimit) flushBuffer();
    const size_t start = m_buffer.size();
    // Small groups keep a small buffer; a bulk one takes the limit at once instead of doubling.
    if (start + frameBytes > kSmallBuffer) m_buffer.reserve(kBufferLimit);
    m_buffer.resize(start + frameBytes);
    // Taken after the resize, which may move the buffer.
    auto* at = reinterpret_cast<uint8_t*>(m_buffer.data()) + start;
    at[0] = uint8_t(kind);
    io::writeLe32(at + 1, uint32_t(4 + n));
    io::writeLe32(at + kFrameHead, word);
    if (n) std::copy_n(static_cast<const uint8_t*>(bytes), n, at + kFrameHead + 4);
    io::writeLe32(at + kFrameHead + 4 + n, crc32(at, kFrameHead + 4 + n));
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
}

void Journal::beginGroup(uint32_t count) {
    m_buffer.clear();
    m_indexBytes.clear();
    m_end = 0;
    if (file().size() != 0) file().truncate(0);
    const std::string boot = bootId();
    frame('G', count, boot.data(), boot.size());
    sync();
    m_groupEnd = m_end;
}

void Journal::noteEdit(uint32_t recno, std::string_view original) {
    frame('E', recno, original.data(), original.size());
    sync();
    // Everything written so far becomes group part, so an edit must be noted before the update's
    // first P frame; read() would also stop at an E after a P.
    m_groupEnd = m_end;
}

// Part of the group's part: once the index is written, only this says the records are whole.
void Journal::noteDurable(uint32_t count) {
    frame('R', count, nullptr, 0);
    // Written without a flush to the device, but written, so that m_end covers the R frame when
    // the border moves.
    flushBuffer();
    m_groupEnd = m_end;
}

void Journal::keepGroupPart(const Contents& contents) {
    // A journal just opened has no border of its own, so the one read() found is taken over before
    // the cut. Without a G frame it is 0 and the file is emptied.
    m_groupEnd = contents.groupEnd;
    dropIndexPart();
}

Journal::Bytes Journal::addBytes(uint32_t offset, const uint8_t* bytes, size_t n) {
    // Worked out before frame(), which may write the buffer first, but that leaves the sum
    // unchanged: m_end 1000 with 200 buffered gives 1209, and so does 1200 with none.
    const Bytes where{offset, m_end + m_buffer.size() + kFrameHead + 4, uint32_t(n)};
    frame('P', offset, bytes, n);
    m_indexBytes.push_back(where);
    return where;
}

Journal::Contents Journal::sealedIndexPart(uint32_t counterBefore) const {
    Contents contents;
    contents.sealed = true;
    contents.counterBefore = counterBefore;
    contents.bytes = m_indexBytes;
    return contents;
}

void Journal::seal(uint32_t counterBefore) {
    frame('S', counterBefore, nullptr, 0);
    // This one flush also carries the R and P frames before the seal, which were not flushed one
    // by one.
    sync();
}

void Journal::readBytes(const Bytes& bytes, uint8_t* out) const {
    // The buffer is always written whole, so a frame lies entirely in the file or entirely in the
    // buffer. With m_end at 1200, position 1209 is byte 9 of the buffer.
    if (bytes.position >= m_end)
        std::copy_n(m_buffer.data() + (bytes.position - m_end), bytes.length, out);
    else
        file().readAt(bytes.position, out, bytes.length);
}

bool Journal::findIndexBytes(uint32_t offset, uint32_t length, Bytes& found) const {
    // Newest first, because a later P frame for the same place replaces an earlier one.
    for (auto part = m_indexBytes.rbegin(); part != m_indexBytes.rend(); ++part) {
        if (offset >= part->offset &&
            uint64_t(offset) + length <= uint64_t(part->offset) + part->length) {
            // For a part at offset 4096 with 1024 bytes at position 5000, asking for 512 bytes at
            // 4608 gives position 5512.
            found = {offset, part->position + (offset - part->offset), length};
            return true;
        }
    }
    return false;
}

void Journal::dropIndexPart() {
    m_buffer.clear();
    m_indexBytes.clear();
    m_end = m_groupEnd;
    // With neither a file nor a group there is nothing to cut, and going on would create the file.
    if (!m_file && m_groupEnd == 0) return;
    if (file().size() != m_end) file().truncate(m_end);
}

// Not flushed: a journal a power cut brings back names only what is on disk already, and the
// next open finishes it again to the same bytes; the next group's first frame flushes the cut.
void Journal::clear() {
    m_buffer.clear();
    m_indexBytes.clear();
    m_groupEnd = m_end = 0;
    // A journal that was never opened is left alone, so clearing creates no file.
    if (!m_file) return;
    if (m_file->size() == 0) return;
    m_file->truncate(0);
}

}  // namespace kvd::tables
