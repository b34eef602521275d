#include "cdx/TreeBuilder.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cdx/InteriorCodec.h"
#include "cdx/LeafCodec.h"
#include "io/ByteCodec.h"
#include "io/File.h"

namespace kvd::tables::cdx {

using namespace layout;

namespace {

constexpr size_t kWriteBytes = size_t(256) << 10;

// Pages gathered while their offsets follow on, then written at once.
class PageWriter {
public:
    explicit PageWriter(IndexFile& file) : m_file(file) { m_bytes.reserve(kWriteBytes); }
    void put(uint32_t offset, const Page& page) {
        if (!m_bytes.empty() &&
            (offset != m_start + m_bytes.size() || m_bytes.size() >= kWriteBytes))
            flush();
        if (m_bytes.empty()) m_start = offset;
        m_bytes.insert(m_bytes.end(), page.begin(), page.end());
    }
    void flush() {
        if (m_bytes.empty()) return;
        m_file.writePages(m_start, m_bytes.data(), m_bytes.size());
        m_bytes.clear();
    }

private:
    IndexFile& m_file;
    uint32_t m_start = 0;
    std::vector<uint8_t> m_bytes;
};

// The last entry of each node of a level, in order: what the level above is made of. Fixed-size
// records (key, record number, child) in memory up to 256 KiB; a wider level goes on in a
// scratch file beside the index, so a level costs the same memory however wide it is.
class LevelEntries {
public:
    LevelEntries(uint16_t keyLength, std::string scratchDir)
        : m_keyLength(keyLength),
          m_recordBytes(size_t(keyLength) + 8),
          m_scratchDir(std::move(scratchDir)) {}

    size_t size() const { return m_count; }
    void add(const Entry& e, uint32_t child) {
        if (m_buffer.size() + m_recordBytes > kLevelBufferBytes) spill();
        const size_t at = m_buffer.size();
        m_buffer.resize(at + m_recordBytes);
        std::copy_n(e.key.data(), m_keyLength, m_buffer.data() + at);
        io::writeLe32(m_buffer.data() + at + m_keyLength, e.recno);
        io::writeLe32(m_buffer.data() + at + m_keyLength + 4, child);
        ++m_count;
    }
    // Ends the adds; next() then gives every entry once, in order.
    void rewind() {
        if (m_spill) spill();
        m_readAt = 0;
        m_next = m_spill ? m_buffer.size() : 0;
    }
    Entry next() {
        if (m_spill && m_next == m_buffer.size()) {
            const uint64_t left = m_spillEnd - m_readAt;
            m_buffer.resize(size_t(
                std::min<uint64_t>(left, kLevelBufferBytes / m_recordBytes * m_recordBytes)));
            m_spill->readAt(m_readAt, m_buffer.data(), m_buffer.size());
            m_readAt += m_buffer.size();
            m_next = 0;
        }
        const uint8_t* at = m_buffer.data() + m_next;
        m_next += m_recordBytes;
        return Entry{std::string(reinterpret_cast<const char*>(at), m_keyLength),
                     io::readLe32(at + m_keyLength), io::readLe32(at + m_keyLength + 4)};
    }

private:
    static constexpr size_t kLevelBufferBytes = size_t(256) << 10;

    void spill() {
        if (!m_spill) m_spill = io::createTemporaryFile(m_scratchDir);
        m_spill->writeAt(m_spillEnd, m_buffer.data(), m_buffer.size());
        m_spillEnd += m_buffer.size();
        m_buffer.clear();
    }

    uint16_t m_keyLength;
    size_t m_recordBytes;
    std::string m_scratchDir;
    std::vector<uint8_t> m_buffer;
    size_t m_count = 0;
    std::unique_ptr<io::File> m_spill;
    uint64_t m_spillEnd = 0;
    uint64_t m_readAt = 0;
    size_t m_next = 0;
};

// The nodes of one level, left to right, each already encoded but for its siblings and root
// mark. A node's page is taken when the next node arrives (so the pages of a level follow on); a
// level of one node is the root and goes to the root page.
class LevelWriter {
public:
    LevelWriter(IndexFile& file, const TreeShape& shape, PageWriter& out, uint32_t rootPage)
        : m_file(file), m_out(out), m_rootPage(rootPage), m_up(shape.keyLength, file.directory()) {}

    // page: a node with no siblings; last: its last entry, if it has any.
    void add(const Page& page, const Entry* last) {
        if (m_count++ > 0) {
            if (m_offset == 0) m_offset = m_file.allocatePage();
            const uint32_t next = m_file.allocatePage();
            io::writeLe32(m_pending.data() + kNodeRight, next);
            emit();
            m_offset = next;
            m_pending = page;
            io::writeLe32(m_pending.data() + kNodeLeft, m_previous);
        } else {
            m_pending = page;
        }
        m_hasLast = last != nullptr;
        if (last) m_last = *last;
    }
    // The entries for the level above; none when this level was the root.
    LevelEntries finish() {
        if (m_count == 1) {
            m_offset = m_rootPage;
            io::writeLe16(m_pending.data() + kNodeAttribute,
                          uint16_t(io::readLe16(m_pending.data() + kNodeAttribute) | kAttrRoot));
        }
        emit();
        if (m_count == 1) return LevelEntries(0, {});
        m_up.rewind();
        return std::move(m_up);
    }

private:
    void emit() {
        m_out.put(m_offset, m_pending);
        if (m_hasLast) m_up.add(m_last, m_offset);
        m_previous = m_offset;
    }

    IndexFile& m_file;
    PageWriter& m_out;
    uint32_t m_rootPage;
    size_t m_count = 0;
    Page m_pending;
    uint32_t m_offset = 0;    // the pending node's page, once known
    uint32_t m_previous = 0;  // the page of the node emitted last
    bool m_hasLast = false;
    Entry m_last;
    LevelEntries m_up;
};

// Greedy packing with the entry width of the largest record number, which every leaf then
// keeps, so a leaf is full when the next key does not fit.
LevelEntries writeLeaves(IndexFile& file, const TreeShape& shape, KeySorter& keys, PageWriter& out,
                         uint32_t rootPage) {
    LevelWriter level(file, shape, out, rootPage);
    const LeafWidths widths = chooseLeafWidths(shape.keyLength, keys.maxRecno());
    Page page;
    auto packer = std::make_unique<LeafPacker>(shape, widths, page.data());
    Entry last;
    const auto close = [&] {
        packer->finish(0, kNoPage, kNoPage);
        last.key.assign(packer->lastKey());
        last.recno = packer->lastRecno();
        level.add(page, packer->count() ? &last : nullptr);
    };
    std::string_view key;
    uint32_t recno = 0;
    while (keys.next(key, recno)) {
        if (packer->add(key, recno)) continue;
        close();
        packer = std::make_unique<LeafPacker>(shape, widths, page.data());
        if (!packer->add(key, recno)) throw std::logic_error("a key does not fit an empty leaf");
    }
    close();  // the last leaf, or the empty root of an empty tree
    return level.finish();
}

}  // namespace

void buildTree(IndexFile& file, const TreeShape& shape, KeySorter& keys, uint32_t rootPage) {
    PageWriter out(file);
    LevelEntries below = writeLeaves(file, shape, keys, out, rootPage);
    const size_t capacity = interiorCapacity(shape.keyLength);
    while (below.size() > 0) {
        LevelWriter level(file, shape, out, rootPage);
        const size_t groups = (below.size() + capacity - 1) / capacity;
        for (size_t g = 0; g < groups; ++g) {
            const size_t take = below.size() / groups + (g < below.size() % groups ? 1 : 0);
            Node node;
            for (size_t i = 0; i < take; ++i) node.entries.push_back(below.next());
            Page page;
            if (!encodeInterior(node, shape, page.data()))
                throw std::logic_error("bulk-built interior node does not fit");
            level.add(page, &node.entries.back());
        }
        below = level.finish();
    }
    out.flush();
}

}  // namespace kvd::tables::cdx
