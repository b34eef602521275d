/*
 * Works on FILELOG.DBF and FILELOG.CDX with plain file calls, as a second implementation next to
 * Table: it renames and appends records, rebuilds the index and checks it against the table. The
 * operations open both files as File objects, which carry the share mode and the byte locks, and
 * read the table layout from its header. A key change goes through Update, which alters index
 * pages in memory and writes them at the end. Writes counts those writes and can cut an append
 * short. In shared use the index lock must be held before an Update is made.
 */
#include "OtherEngine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "FileLogRecords.h"

namespace kvd::testing::other {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kPage = 512;
// Stands for no sibling in the left and right links of a node.
constexpr uint32_t kNone = 0xFFFFFFFF;
// Record n is locked at this byte minus n, so record 3 has byte 0x7FFFFFFB and no record shares
// the header's byte.
constexpr off_t kLockByte = 0x7FFFFFFE;  // table: the header (record 0); index: the index lock
// Read-locked for as long as a file is open shared. Read locks coexist, so sharers do not hinder
// one another, but a program that wants a write lock here is kept out.
constexpr off_t kOpenMarker = 0x7FFFFFFF;
// What a leaf has left after its 24-byte head: 512 - 24. Packed entries grow into it from the
// front and key bytes from the back.
constexpr size_t kLeafData = 488;
constexpr size_t kDirKeyLength = 10;
const std::string kTag = "FILENAME";

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("other engine: " + what);
}

// Thrown by the write that the stop point forbids: the engine "dies" there.
struct Died {};

uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
// The top byte is widened first: a uint8_t is promoted to int, and 0x80 or more shifted left by 24
// would not fit a signed int.
uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
// The update counter and the numbers inside interior entries are stored high byte first, unlike
// the other integers read here.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
void putLe16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void putBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

// The number of bits needed to store v: 25 gives 5, 10 gives 4 and 0 gives 0.
int bitLength(uint64_t v) {
    int bits = 0;
    while (v) {
        ++bits;
        v >>= 1;
    }
    return bits;
}

// One open file with its share mode; closing it drops every lock this process holds on it.
class File {
public:
    // The flock carries the share mode and the byte lock marks the file as open for programs that
    // look at byte locks. If the marker cannot be had the descriptor is closed by hand, since the
    // destructor does not run for an object whose constructor throws.
    File(const fs::path& path, Share share, bool write, bool create = false)
        : m_name(path.filename().string()) {
        m_fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | (create ? O_CREAT : 0), 0644);
        if (m_fd < 0) fail("cannot open " + path.string() + ": " + std::strerror(errno));
        // a share mode that cannot be had fails the open at once, as a refused share would
        const int mode = share == Share::Shared ? LOCK_SH : LOCK_EX;
        if (::flock(m_fd, mode | LOCK_NB) != 0) {
            ::close(m_fd);
            fail(m_name + " is in use (flock)");
        }
        try {
            if (share == Share::Shared) lock(kOpenMarker, F_RDLCK);
        } catch (...) {
            ::close(m_fd);
            throw;
        }
    }
    ~File() { ::close(m_fd); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    int fd() const { return m_fd; }
    uint64_t size() const {
        struct stat st {};
        if (::fstat(m_fd, &st) != 0) fail("cannot stat " + m_name);
        return uint64_t(st.st_size);
    }
    // A read that comes up short is an error, so callers may use the whole buffer without checking
    // a length.
    void read(void* out, size_t length, uint64_t offset) const {
        if (::pread(m_fd, out, length, off_t(offset)) != ssize_t(length))
            fail("short read in " + m_name + " at " + std::to_string(offset));
    }
    // Classic POSIX byte locks, as other Linux xBase programs take them; waits a few seconds.
    void lock(off_t offset, short type) {
        // A read lock needs a descriptor open for reading and a write lock one open for writing,
        // so a File opened with write false can take F_RDLCK but not F_WRLCK. The locks belong to
        // the process: two File objects in one process do not block each other with them.
        struct flock fl {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = offset;
        fl.l_len = 1;
        if (!retry([&] { return ::fcntl(m_fd, F_SETLK, &fl) == 0; }))
            fail(m_name + " is in use (byte " + std::to_string(offset) + ")");
    }
    void unlock(off_t offset) {
        struct flock fl {};
        fl.l_type = F_UNLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = offset;
        fl.l_len = 1;
        ::fcntl(m_fd, F_SETLK, &fl);
    }
    const std::string& name() const { return m_name; }

private:
    // Tries at least once, then again every 2 ms until 5 seconds have passed. The steady clock
    // keeps a change of the system time from stretching or cutting the wait.
    template <class F>
    static bool retry(F attempt) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!attempt()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    std::string m_name;
    int m_fd = -1;
};

// Every pwrite of an operation goes through here, so that a stop point can end it.
class Writes {
public:
    // The number of writes that may still succeed. With 3, three go through and the fourth throws
    // Died before touching the file; with 0 the first one throws. A negative number is not counted
    // down, so -1 means no stop point.
    explicit Writes(int allowed) : m_left(allowed) {}
    void put(File& file, const void* data, size_t length, uint64_t offset) {
        if (m_left == 0) throw Died{};
        if (::pwrite(file.fd(), data, length, off_t(offset)) != ssize_t(length))
            fail("cannot write " + file.name());
        if (m_left > 0) --m_left;
    }

private:
    int m_left;
};

// ---- the table ---------------------------------------------------------------------------

struct Field {
    std::string name;
    size_t offset = 0;
    size_t length = 0;
};

struct TableLayout {
    uint8_t version = 0;
    uint8_t flags = 0;
    uint32_t count = 0;
    uint32_t headerLength = 0;
    uint32_t recordLength = 0;
    std::vector<Field> fields;

    const Field& field(const std::string& name) const {
        for (const auto& f : fields)
            if (f.name == name) return f;
        fail("field " + name + " not in the table");
    }
    // Records count from 1, so record 1 starts right at headerLength; 0 would wrap round to a huge
    // offset. The product is taken in 64 bits because a large table can pass 4 GB.
    uint64_t recordOffset(uint32_t recno) const {
        return headerLength + uint64_t(recno - 1) * recordLength;
    }
    // The division drops an incomplete tail, including the end mark after the last record. With a
    // header of 200 bytes, records of 45 and a size of 291, the remaining 91 bytes make 2 records
    // and 1 byte left over.
    uint32_t recordsBySize(uint64_t size) const {
        return size < headerLength ? 0 : uint32_t((size - headerLength) / recordLength);
    }
};

TableLayout readLayout(const File& dbf) {
    uint8_t head[32];
    dbf.read(head, sizeof head, 0);
    TableLayout t;
    t.version = head[0];
    t.count = le32(head + 4);
    t.headerLength = le16(head + 8);
    t.recordLength = le16(head + 10);
    t.flags = head[28];
    // At least the 32 fixed bytes and the end mark of the field list must be there, or the
    // subtraction below would wrap. A record length of 0 would later divide by zero in
    // recordsBySize.
    if (t.headerLength < 33 || t.recordLength < 1) fail("not a table header");
    std::string descriptors(t.headerLength - 32, '\0');
    dbf.read(descriptors.data(), descriptors.size(), 32);
    size_t offset = 1;  // after the deletion flag
    for (size_t at = 0; at + 32 <= descriptors.size() && descriptors[at] != '\x0D'; at += 32) {
        const auto* d = reinterpret_cast<const uint8_t*>(descriptors.data() + at);
        Field f;
        f.name.assign(reinterpret_cast<const char*>(d),
                      strnlen(reinterpret_cast<const char*>(d), 11));
        std::transform(f.name.begin(), f.name.end(), f.name.begin(), ::toupper);
        // A character field uses the next byte as the high part of its length: 44 and 1 make 300.
        // For other types that byte holds the decimals and must not be added.
        f.length = d[16] + (d[11] == 'C' ? d[17] * 256u : 0u);
        f.offset = offset;
        offset += f.length;
        t.fields.push_back(std::move(f));
    }
    return t;
}

std::string readRecord(const File& dbf, const TableLayout& t, uint32_t recno) {
    std::string record(t.recordLength, ' ');
    dbf.read(record.data(), record.size(), t.recordOffset(recno));
    return record;
}

// Gives exactly length characters, cutting longer text and filling shorter text with blanks.
// setField relies on it to leave the record's length and the later field offsets unchanged, and
// the index keys have the same form.
std::string padded(const std::string& text, size_t length) {
    std::string out = text.substr(0, std::min(text.size(), length));
    out.resize(length, ' ');
    return out;
}

void setField(std::string& record, const Field& f, const std::string& text) {
    record.replace(f.offset, f.length, padded(text, f.length));
}

// ---- index pages ---------------------------------------------------------------------------

struct Entry {
    std::string key;
    uint32_t recno = 0;
    uint32_t child = 0;  // interior nodes only
};

// The order of the whole tag: by key bytes, then by record number. Two records with the same
// FILENAME therefore still have a fixed place, and a search can aim at one of them.
bool before(const std::string& key, uint32_t recno, const Entry& e) {
    const int c = key.compare(e.key);  // std::string compares bytes as unsigned char
    return c < 0 || (c == 0 && recno < e.recno);
}
bool entryLess(const Entry& a, const Entry& b) {
    return before(a.key, a.recno, b);
}
bool sameEntry(const Entry& a, const Entry& b) {
    return a.key == b.key && a.recno == b.recno;
}

// A page in memory. Bit 1 of attr (value 2) marks a leaf and bit 0 the root, so 3 is a tree of one
// page and 0 an inner interior node. Entries are kept in entryLess order, and an interior entry
// repeats the largest key and record number of its child.
struct Node {
    uint16_t attr = 2;
    uint32_t left = kNone;
    uint32_t right = kNone;
    uint8_t bytesPerEntry = 0;  // a leaf's N as found: kept while the record numbers fit
    std::vector<Entry> entries;
    bool leaf() const { return attr & 2; }
    bool root() const { return attr & 1; }
};

using Page = std::array<uint8_t, kPage>;

size_t trailingBlanks(const std::string& key) {
    size_t n = 0;
    while (n < key.size() && key[key.size() - 1 - n] == ' ') ++n;
    return n;
}

// Bytes a leaf entry stores after the previous key: the shared prefix and the trailing blanks
// are left out, the prefix capped so that it never reaches into either key's blanks.
size_t duplicateBytes(const std::string* previous, const std::string& key) {
    // The first key of a page has nothing before it to share with and is stored from its first
    // byte.
    if (!previous) return 0;
    size_t common = 0;
    while (common < key.size() && (*previous)[common] == key[common]) ++common;
    // Without the cap an equal pair would count its blanks twice. For AB in a key of 10, both keys
    // agree in all 10 bytes and end in 8 blanks; the cap is 10 - 8 = 2, so 2 shared plus 8 blanks
    // leave 0 bytes to store.
    const size_t cap = key.size() - std::max(trailingBlanks(*previous), trailingBlanks(key));
    return std::min(common, cap);
}

// The smallest entry width whose spare bits hold the largest record number, but no narrower than
// the page had. A key length of 25 takes 5 bits each for prefix and blanks, so 2 bytes leave 6
// bits, up to record 63, and 3 bytes leave 14, up to 16383.
int leafBytesPerEntry(const Node& node, size_t keyLength) {
    const int dupBits = bitLength(keyLength);
    uint32_t largest = 0;
    for (const auto& e : node.entries) largest = std::max(largest, e.recno);
    int n = std::max(1, int(node.bytesPerEntry));
    while (8 * n - 2 * dupBits < bitLength(largest)) ++n;
    return n;
}

// The space the entries would take once packed. It depends on neighbouring keys and on the largest
// record number, so one insertion can change the cost of other entries, and the sum is made
// afresh.
size_t leafBytes(const Node& node, size_t keyLength) {
    const int n = leafBytesPerEntry(node, keyLength);
    size_t used = 0;
    for (size_t i = 0; i < node.entries.size(); ++i) {
        const auto& key = node.entries[i].key;
        const size_t dup = duplicateBytes(i ? &node.entries[i - 1].key : nullptr, key);
        used += n + key.size() - dup - trailingBlanks(key);
    }
    return used;
}

// False when the entries do not fit in one leaf.
bool encodeLeaf(const Node& node, size_t keyLength, Page& page) {
    if (leafBytes(node, keyLength) > kLeafData) return false;
    const int n = leafBytesPerEntry(node, keyLength);
    const int dupBits = bitLength(keyLength);
    const int recBits = 8 * n - 2 * dupBits;
    page.fill(0);
    putLe16(&page[0], node.attr);
    putLe16(&page[2], uint32_t(node.entries.size()));
    putLe32(&page[4], node.left);
    putLe32(&page[8], node.right);
    putLe16(&page[12], uint32_t(kLeafData - leafBytes(node, keyLength)));
    // The masks tell a reader how to take a packed entry apart, so they must agree with the widths
    // that follow: 14 record bits give 0x3FFF. The shift is done in 64 bits because a shift by 32
    // is not defined for a 32-bit value.
    putLe32(&page[14], uint32_t((uint64_t(1) << recBits) - 1));
    page[18] = page[19] = uint8_t((1u << dupBits) - 1);
    page[20] = uint8_t(recBits);
    page[21] = page[22] = uint8_t(dupBits);
    page[23] = uint8_t(n);
    // Key bytes are laid down from the end of the page towards the front, so the first entry's
    // bytes end at 512 and the next entry's lie just below them. decodeNode retraces the same
    // path, as no key offsets are stored.
    size_t keyEnd = kPage;
    for (size_t i = 0; i < node.entries.size(); ++i) {
        const auto& e = node.entries[i];
        const size_t dup = duplicateBytes(i ? &node.entries[i - 1].key : nullptr, e.key);
        const size_t trail = trailingBlanks(e.key);
        // Record number lowest, then the shared prefix, then the blanks. With 14 record bits and 5
        // for the prefix, record 7 with 2 shared bytes and 4 blanks packs to 7 + 2 * 16384 + 4 *
        // 524288 = 2129927, written low byte first as 07 80 20.
        const uint64_t packed =
            uint64_t(e.recno) | uint64_t(dup) << recBits | uint64_t(trail) << (recBits + dupBits);
        for (int b = 0; b < n; ++b) page[24 + i * n + b] = uint8_t(packed >> (8 * b));
        const size_t stored = keyLength - dup - trail;
        keyEnd -= stored;
        std::memcpy(&page[keyEnd], e.key.data() + dup, stored);
    }
    return true;
}

// Interior entries have a fixed size: the key and two 4-byte numbers. For keys of 25 that is 33
// bytes, and 500 / 33 gives 15 entries in a page.
size_t interiorCapacity(size_t keyLength) {
    return (kPage - 12) / (keyLength + 8);
}

// Writes full keys with no shared prefix left out. It does not check the room itself; split and
// buildTree keep the number of entries within interiorCapacity.
void encodeInterior(const Node& node, size_t keyLength, Page& page) {
    page.fill(0);
    putLe16(&page[0], node.attr);
    putLe16(&page[2], uint32_t(node.entries.size()));
    putLe32(&page[4], node.left);
    putLe32(&page[8], node.right);
    uint8_t* p = &page[12];
    for (const auto& e : node.entries) {
        std::memcpy(p, e.key.data(), keyLength);
        putBe32(p + keyLength, e.recno);
        putBe32(p + keyLength + 4, e.child);
        p += keyLength + 8;
    }
}

void encodeNode(const Node& node, size_t keyLength, Page& page) {
    if (node.leaf()) {
        if (!encodeLeaf(node, keyLength, page)) fail("a leaf overfull when written");
    } else {
        encodeInterior(node, keyLength, page);
    }
}

// Decodes a node; what does not add up is reported as a problem (and throws when the node
// cannot be read at all).
Node decodeNode(const Page& page, size_t keyLength, std::vector<std::string>* problems,
                const std::string& where) {
    // Remarks that do not hinder reading go to the caller's list, or nowhere when there is none.
    // Faults that make the page unreadable throw in both cases.
    auto problem = [&](const std::string& text) {
        if (problems) problems->push_back(where + ": " + text);
    };
    Node node;
    node.attr = le16(&page[0]);
    const size_t count = le16(&page[2]);
    node.left = le32(&page[4]);
    node.right = le32(&page[8]);
    if (!node.leaf()) {
        if (12 + count * (keyLength + 8) > kPage) fail(where + ": too many interior entries");
        const uint8_t* p = &page[12];
        for (size_t i = 0; i < count; ++i, p += keyLength + 8)
            node.entries.push_back(Entry{std::string(reinterpret_cast<const char*>(p), keyLength),
                                         be32(p + keyLength), be32(p + keyLength + 4)});
        return node;
    }
    const uint32_t recMask = le32(&page[14]);
    const uint8_t dupMask = page[18], trailMask = page[19];
    const int recBits = page[20], dupBits = page[21], trailBits = page[22], n = page[23];
    // The three widths must fill the entry exactly, and a record number must fit 32 bits;
    // otherwise the shifts below would cut the fields at the wrong places.
    if (n < 1 || n > 8 || recBits + dupBits + trailBits != 8 * n || recBits > 32)
        fail(where + ": leaf bit widths do not add up");
    if (24 + count * n > kPage) fail(where + ": too many leaf entries");
    node.bytesPerEntry = uint8_t(n);
    size_t keyEnd = kPage, used = 0;
    for (size_t i = 0; i < count; ++i) {
        uint64_t packed = 0;
        for (int b = 0; b < n; ++b) packed |= uint64_t(page[24 + i * n + b]) << (8 * b);
        Entry e;
        e.recno = uint32_t(packed & recMask);
        size_t dup = (packed >> recBits) & dupMask;
        const size_t trail = (packed >> (recBits + dupBits)) & trailMask;
        // The first entry has no key before it, so a prefix length found there is ignored and its
        // bytes are read in full.
        if (i == 0) dup = 0;
        // Checked before the subtraction, which would wrap to a huge length. The next check keeps
        // the key bytes from running down into the packed entries.
        if (dup + trail > keyLength) fail(where + ": entry " + std::to_string(i) + " too long");
        const size_t stored = keyLength - dup - trail;
        if (keyEnd < 24 + count * n + stored) fail(where + ": keys overlap the entries");
        keyEnd -= stored;
        used += n + stored;
        e.key = (i ? node.entries[i - 1].key.substr(0, dup) : std::string()) +
                std::string(reinterpret_cast<const char*>(&page[keyEnd]), stored) +
                std::string(trail, ' ');
        node.entries.push_back(std::move(e));
    }
    if (le16(&page[12]) != kLeafData - used)
        problem("free space " + std::to_string(le16(&page[12])) + ", entries leave " +
                std::to_string(kLeafData - used));
    return node;
}

// ---- the index file ------------------------------------------------------------------------

struct Tag {
    uint32_t header = 0;
    uint32_t root = 0;
    size_t keyLength = 0;
};

// Takes whole pages inside the file, at multiples of 512. kNone fails the same test, so following
// a missing link ends in an error and not in a stray read.
Page readPage(const File& cdx, uint32_t offset) {
    if (offset % kPage || uint64_t(offset) + kPage > cdx.size())
        fail(cdx.name() + ": page " + std::to_string(offset) + " outside the file");
    Page page;
    cdx.read(page.data(), kPage, offset);
    return page;
}

// Finds the tag through the directory, itself a small tree keyed by tag names padded to 10
// characters. Interior levels are followed through the first entry not below the wanted name, as
// that is the child whose range includes it. The limit of 16 levels ends a walk through pages that
// point back at each other.
Tag findTag(const File& cdx) {
    uint8_t head[16];
    cdx.read(head, sizeof head, 0);
    if (le16(head + 12) != kDirKeyLength) fail("not a compound index (directory key length)");
    const std::string wanted = padded(kTag, kDirKeyLength);
    uint32_t at = le32(head);
    for (int depth = 0; depth < 16; ++depth) {
        const Node node = decodeNode(readPage(cdx, at), kDirKeyLength, nullptr, "directory");
        if (!node.leaf()) {
            auto it = std::find_if(node.entries.begin(), node.entries.end(),
                                   [&](const Entry& e) { return e.key >= wanted; });
            if (it == node.entries.end()) break;
            at = it->child;
            continue;
        }
        for (const auto& e : node.entries) {
            if (e.key != wanted) continue;
            Tag tag;
            // In the directory the record number of an entry is the file offset of that tag's
            // header page.
            tag.header = e.recno;
            uint8_t th[kPage];
            cdx.read(th, kPage, tag.header);
            tag.root = le32(th);
            tag.keyLength = le16(th + 12);
            // The rest counts on one key for each record, in plain byte order. Unique and FOR tags
            // may leave records out, and a collation would sort differently, so such tags are
            // refused before a page is changed.
            if (th[14] & 0x09) fail("a unique or FOR tag is not supported");
            for (int i = 494; i < 502; ++i)
                if (th[i]) fail("a tag with a collation sequence is not supported");
            return tag;
        }
        break;
    }
    fail("tag FILENAME not found in " + cdx.name());
}

// One update of the tag: pages read into memory, changed there, and written at the end, each
// changed page once (new pages first, so that no written page points at a page not yet there).
class Update {
public:
    // Reads the free-list head, the counter and the root once and works from these copies, so the
    // index must not change between here and write(). In shared mode the callers hold the index
    // lock for that time.
    Update(File& cdx, Writes& writes) : m_cdx(cdx), m_writes(writes) {
        uint8_t head[12];
        cdx.read(head, sizeof head, 0);
        m_free = m_freeBefore = le32(head + 4);
        m_counter = be32(head + 8);
        m_tag = findTag(cdx);
        m_root = m_tag.root;
        // New pages start on a page boundary: a file of 5000 bytes gets its next page at 5120.
        m_end = uint32_t((cdx.size() + kPage - 1) / kPage * kPage);
    }

    void remove(const std::string& key, uint32_t recno) {
        auto path = descend(key, recno);
        Node& leaf = node(path.back().page);
        auto it = std::find_if(leaf.entries.begin(), leaf.entries.end(),
                               [&](const Entry& e) { return e.key == key && e.recno == recno; });
        if (it == leaf.entries.end())
            fail("key of record " + std::to_string(recno) + " not in the tag");
        // Asked before the erase, which invalidates the iterator. The answer decides whether the
        // parents still name a key that has gone.
        const bool wasLast = it + 1 == leaf.entries.end();
        leaf.entries.erase(it);
        touch(path.back().page);
        if (leaf.entries.empty() && path.size() > 1)
            dropNode(path, path.size() - 1);
        else if (wasLast)
            carryLargest(path, path.size() - 1);
    }

    // Places the key before the first greater entry, so a leaf stays sorted without a sort. The
    // leaf may be too full for a moment in memory; the size is checked afterwards and split makes
    // it fit.
    void insert(const std::string& key, uint32_t recno) {
        auto path = descend(key, recno);
        Node& leaf = node(path.back().page);
        auto it = std::find_if(leaf.entries.begin(), leaf.entries.end(),
                               [&](const Entry& e) { return before(key, recno, e); });
        const bool last = it == leaf.entries.end();
        leaf.entries.insert(it, Entry{key, recno, 0});
        // Must come before a split: split renews the entries of the direct parent, while a new
        // largest key also has to reach the levels above it.
        if (last) carryLargest(path, path.size() - 1);
        if (leafBytes(leaf, m_tag.keyLength) <= kLeafData)
            touch(path.back().page);
        else
            split(path, path.size() - 1);
    }

    // Writes the changed pages, then the free-list head, then (shared) the counter one higher.
    void write(bool moveCounter) {
        std::vector<uint32_t> order;
        for (uint32_t p : m_touched)
            if (m_new.count(p)) order.push_back(p);
        for (uint32_t p : m_touched)
            if (!m_new.count(p)) order.push_back(p);
        for (uint32_t p : order) {
            Page page;
            // A freed page no longer has a node, so its image with the free-list link is written
            // as it is; the others are encoded from their nodes.
            if (auto f = m_freed.find(p); f != m_freed.end())
                page = f->second;
            else
                encodeNode(m_nodes.at(p), m_tag.keyLength, page);
            m_writes.put(m_cdx, page.data(), kPage, p);
        }
        // The tag header gets the new root after the pages are written, so it does not point at a
        // root that is not yet in the file.
        if (m_root != m_tag.root) {
            uint8_t root[4];
            putLe32(root, m_root);
            m_writes.put(m_cdx, root, 4, m_tag.header);
        }
        // The free-list head (bytes 4 to 7, low byte first) and the counter (8 to 11, high byte
        // first) lie side by side, so one write covers both when both change. That also makes them
        // one step for a stop point.
        uint8_t head[8];
        putLe32(head, m_free);
        putBe32(head + 4, m_counter + 1);
        if (moveCounter && m_free != m_freeBefore)
            m_writes.put(m_cdx, head, 8, 4);
        else if (moveCounter)
            m_writes.put(m_cdx, head + 4, 4, 8);
        else if (m_free != m_freeBefore)
            m_writes.put(m_cdx, head, 4, 4);
    }

private:
    // One level of the way from the root to a leaf. The index is valid for the node as it was when
    // descend ran, so a path serves one change and is then made anew; for the leaf it is 0 and
    // unused.
    struct Step {
        uint32_t page;
        size_t index;  // the entry followed down (interior nodes)
    };

    // Loads a page on first use and afterwards returns the same node, so changes made through one
    // reference are seen by later steps of the update.
    Node& node(uint32_t page) {
        auto it = m_nodes.find(page);
        if (it == m_nodes.end())
            it = m_nodes
                     .emplace(page, decodeNode(readPage(m_cdx, page), m_tag.keyLength, nullptr,
                                               "page " + std::to_string(page)))
                     .first;
        return it->second;
    }
    void touch(uint32_t page) {
        if (std::find(m_touched.begin(), m_touched.end(), page) == m_touched.end())
            m_touched.push_back(page);
    }

    // Down through the first entry whose (key, recno) is not below the target, else the last.
    std::vector<Step> descend(const std::string& key, uint32_t recno) {
        std::vector<Step> path;
        uint32_t at = m_root;
        for (int depth = 0;; ++depth) {
            if (depth > 32) fail("the tag is deeper than 32 levels (a loop?)");
            Node& n = node(at);
            if (n.leaf()) {
                path.push_back({at, 0});
                return path;
            }
            if (n.entries.empty()) fail("an empty interior node at " + std::to_string(at));
            size_t i = 0;
            while (i + 1 < n.entries.size() &&
                   before(n.entries[i].key, n.entries[i].recno, Entry{key, recno, 0}))
                ++i;
            path.push_back({at, i});
            at = n.entries[i].child;
        }
    }

    // The parent entries above level `level` take the largest entry of their child, as far up
    // as that child is the last one of its parent.
    void carryLargest(const std::vector<Step>& path, size_t level) {
        for (size_t l = level; l > 0; --l) {
            const Node& child = node(path[l].page);
            Node& parent = node(path[l - 1].page);
            Entry& e = parent.entries[path[l - 1].index];
            // If the parent already names this largest entry, the levels above are right as well
            // and the climb can end.
            if (child.entries.empty() || sameEntry(e, child.entries.back())) return;
            e.key = child.entries.back().key;
            e.recno = child.entries.back().recno;
            touch(path[l - 1].page);
            // When the changed entry is not the last of the parent, the parent's own largest entry
            // is unchanged, and nothing higher depends on it.
            if (path[l - 1].index + 1 != parent.entries.size()) return;
        }
    }

    // Takes the head of the free list if there is one, else a page past the end of the file. The
    // first 4 bytes of a free page name the next one; for a page freed earlier in this update that
    // link is still in memory and is read from m_freed, not from the file.
    uint32_t allocate() {
        uint32_t page;
        if (m_free != 0 && m_free != kNone) {
            page = m_free;
            if (auto f = m_freed.find(page); f != m_freed.end()) {
                m_free = le32(f->second.data());
                m_freed.erase(f);
            } else {
                m_free = le32(readPage(m_cdx, page).data());
            }
        } else {
            page = m_end;
            m_end += kPage;
        }
        m_new.insert(page);
        m_nodes[page] = Node{};
        return page;
    }

    // Puts the page at the head of the free list, with the former head as its link. The node is
    // erased, so references to it are dead after this call.
    void release(uint32_t page) {
        Page freed{};
        putLe32(freed.data(), m_free);
        m_freed[page] = freed;
        m_nodes.erase(page);
        m_free = page;
        touch(page);
    }

    // An emptied non-root node leaves its level and its parent.
    void dropNode(const std::vector<Step>& path, size_t level) {
        const uint32_t page = path[level].page;
        // A copy, because release erases the node. Its neighbours are first linked to each other,
        // so the level stays one unbroken chain.
        const Node gone = node(page);
        if (gone.left != kNone) {
            node(gone.left).right = gone.right;
            touch(gone.left);
        }
        if (gone.right != kNone) {
            node(gone.right).left = gone.left;
            touch(gone.right);
        }
        release(page);
        Node& parent = node(path[level - 1].page);
        const size_t index = path[level - 1].index;
        const bool wasLast = index + 1 == parent.entries.size();
        parent.entries.erase(parent.entries.begin() + long(index));
        touch(path[level - 1].page);
        // A parent left without entries goes the same way, one level up, until a parent keeps an
        // entry or the root is reached.
        if (parent.entries.empty() && level - 1 > 0) {
            dropNode(path, level - 1);
        } else if (parent.entries.empty()) {
            parent.attr = 3;  // the root of an empty tag is an empty leaf
            parent.bytesPerEntry = 0;
        } else if (wasLast) {
            carryLargest(path, level - 1);
        }
    }

    // The node at `level` is too full: its upper half moves to a new right sibling, which the
    // parent (or a new root) then points at.
    void split(const std::vector<Step>& path, size_t level) {
        const uint32_t page = path[level].page;
        const uint32_t right = allocate();
        Node& full = node(page);
        Node& upper = node(right);
        // The lower part gets the smaller half: of 11 entries 5 stay and 6 move. Only the moved
        // part needs a new page, so the parent's pointer to the old one stays valid.
        const size_t keep = full.entries.size() / 2;
        upper.attr = uint16_t(full.attr & ~1);
        upper.bytesPerEntry = full.bytesPerEntry;
        upper.entries.assign(full.entries.begin() + long(keep), full.entries.end());
        full.entries.resize(keep);
        upper.left = page;
        upper.right = full.right;
        if (full.right != kNone) {
            node(full.right).left = right;
            touch(full.right);
        }
        full.right = right;
        // Read before the root bit is cleared below. Neither half is a root any more, since both
        // now have a sibling.
        const bool wasRoot = full.root();
        full.attr = uint16_t(full.attr & ~1);
        touch(right);
        touch(page);
        const Entry lowMax{full.entries.back().key, full.entries.back().recno, page};
        const Entry highMax{upper.entries.back().key, upper.entries.back().recno, right};
        // The old root stays at its page as the left child, and a new root above it holds the two
        // halves. m_root now differs from the tag header, which makes write() renew the header.
        if (wasRoot) {
            const uint32_t top = allocate();
            Node& root = node(top);
            root.attr = 1;
            root.entries = {lowMax, highMax};
            m_root = top;
            touch(top);
            return;
        }
        Node& parent = node(path[level - 1].page);
        const size_t index = path[level - 1].index;
        // The old entry named the largest key before the split, which now belongs to the upper
        // half. It is lowered to the lower half's largest key, and the new entry goes right behind
        // it, so the parent stays sorted.
        parent.entries[index] = lowMax;
        parent.entries.insert(parent.entries.begin() + long(index) + 1, highMax);
        // For keys of 25 the sixteenth entry is one too many and splits the parent 8 and 8. The
        // call for the parent marks it as changed itself, so touch is needed on the other branch
        // only.
        if (parent.entries.size() > interiorCapacity(m_tag.keyLength))
            split(path, level - 1);
        else
            touch(path[level - 1].page);
    }

    File& m_cdx;
    Writes& m_writes;
    Tag m_tag;
    uint32_t m_root = 0;
    uint32_t m_free = 0, m_freeBefore = 0, m_counter = 0, m_end = 0;
    // A map keeps references to its elements valid while others are added; split holds two nodes
    // while it loads a neighbour and allocates a root.
    std::map<uint32_t, Node> m_nodes;
    std::map<uint32_t, Page> m_freed;
    std::set<uint32_t> m_new;
    std::vector<uint32_t> m_touched;
};

fs::path tableFile(const fs::path& dir) {
    return dir / "FILELOG.DBF";
}
fs::path indexFile(const fs::path& dir) {
    return dir / "FILELOG.CDX";
}

const Field& keyField(const TableLayout& t) {
    const Field& f = t.field(kTag);
    return f;
}

void checkKeyLength(const TableLayout& t, const Tag& tag) {
    if (tag.keyLength != keyField(t).length)
        fail("tag key length " + std::to_string(tag.keyLength) + " is not FILENAME's width");
}

// The last-update date (1-3) and the count (4-7), as one write.
void writeCount(Writes& writes, File& dbf, const TableLayout& t, uint32_t count) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const bool foxYear =
        t.version == 0x30 || t.version == 0x31 || t.version == 0x32 || t.version == 0xF5;
    uint8_t head[7];
    // tm_year counts from 1900, so 2005 is 105. The listed versions store the year within the
    // century, 5; the others store 105.
    head[0] = uint8_t(foxYear ? local.tm_year % 100 : local.tm_year);
    head[1] = uint8_t(local.tm_mon + 1);
    head[2] = uint8_t(local.tm_mday);
    putLe32(head + 3, count);
    writes.put(dbf, head, sizeof head, 1);
}

// ---- reindex -------------------------------------------------------------------------------

void putHeader(uint8_t* h, uint32_t root, size_t keyLength, uint8_t options,
               const std::string& expression) {
    // Needs 1024 zeroed bytes: the header page and the page for the expressions, whose closing
    // NULs come from the zeros. For FILENAME the length is 9 with its NUL, so the empty FOR
    // expression starts at 9.
    putLe32(h, root);
    putLe16(h + 12, uint32_t(keyLength));
    h[14] = options;
    h[15] = 0x01;
    const uint32_t length = uint32_t(expression.size() + 1);
    putLe16(h + 504, length);  // the FOR expression follows the key expression's NUL
    putLe16(h + 506, 1);
    putLe16(h + 508, 0);
    putLe16(h + 510, length);
    std::memcpy(h + 512, expression.data(), expression.size());
}

// A packed tree over sorted entries, its pages from `first` on; returns the root's offset.
uint32_t buildTree(std::vector<Entry> entries, size_t keyLength, uint32_t first,
                   std::string& image) {
    // One entry width for the whole tree, taken from the largest record number of all entries, so
    // a leaf's cost can be added up without knowing which records it will hold.
    const int dupBits = bitLength(keyLength);
    uint32_t largest = 0;
    for (const auto& e : entries) largest = std::max(largest, e.recno);
    int n = 1;
    while (8 * n - 2 * dupBits < bitLength(largest)) ++n;

    std::vector<Node> level(1);
    level[0].bytesPerEntry = uint8_t(n);
    size_t used = 0;
    for (auto& e : entries) {
        Node& current = level.back();
        const std::string* previous =
            current.entries.empty() ? nullptr : &current.entries.back().key;
        size_t cost = n + keyLength - duplicateBytes(previous, e.key) - trailingBlanks(e.key);
        // The entry opens a new leaf, where it has no key before it, so its cost is counted again
        // without a shared prefix.
        if (used + cost > kLeafData) {
            level.emplace_back();
            level.back().bytesPerEntry = uint8_t(n);
            cost = n + keyLength - trailingBlanks(e.key);
            used = 0;
        }
        used += cost;
        level.back().entries.push_back(std::move(e));
    }
    uint32_t next = first;
    for (bool leaves = true;; leaves = false) {
        std::vector<uint32_t> pages;
        // The pages of a level lie in a row, so sibling links and child offsets are known before
        // the pages are encoded. Leaves come first and the root last: with 20 leaves and 15
        // entries to a node, 2 interior nodes and 1 root follow.
        for (size_t i = 0; i < level.size(); ++i) pages.push_back(next + uint32_t(i) * kPage);
        next += uint32_t(level.size()) * kPage;
        for (size_t i = 0; i < level.size(); ++i) {
            level[i].attr = uint16_t((leaves ? 2 : 0) | (level.size() == 1 ? 1 : 0));
            level[i].left = i ? pages[i - 1] : kNone;
            level[i].right = i + 1 < level.size() ? pages[i + 1] : kNone;
        }
        image.resize(next, '\0');
        for (size_t i = 0; i < level.size(); ++i) {
            Page page;
            encodeNode(level[i], keyLength, page);
            std::memcpy(image.data() + pages[i], page.data(), kPage);
        }
        // A level of one node is the root. An empty table ends here with one empty leaf, before
        // the code below asks for a last entry.
        if (level.size() == 1) return pages[0];
        std::vector<Node> above;
        const size_t capacity = interiorCapacity(keyLength);
        for (size_t i = 0; i < level.size(); ++i) {
            if (i % capacity == 0) above.emplace_back();
            const Entry& last = level[i].entries.back();
            above.back().entries.push_back(Entry{last.key, last.recno, pages[i]});
        }
        level = std::move(above);
    }
}

}  // namespace

// Rewrites FILENAME in a record and moves its key. The record lock comes before the read, so the
// old key is the one this call may remove; the index lock is taken only if the key changes. The
// keys are cut from the record before and after, so they have the blanks and the width the tag
// stores.
void rename(const fs::path& dir, uint32_t recno, const std::string& newName, Share share) {
    const bool shared = share == Share::Shared;
    File dbf(tableFile(dir), share, true);
    File cdx(indexFile(dir), share, true);
    Writes writes(-1);
    const TableLayout t = readLayout(dbf);
    if (recno < 1 || recno > std::min(t.count, t.recordsBySize(dbf.size())))
        fail("record " + std::to_string(recno) + " is not in the table");
    if (shared) dbf.lock(kLockByte - off_t(recno), F_WRLCK);
    std::string record = readRecord(dbf, t, recno);
    const Field& f = keyField(t);
    const std::string oldKey = record.substr(f.offset, f.length);
    setField(record, f, newName);
    const std::string newKey = record.substr(f.offset, f.length);
    writes.put(dbf, record.data(), record.size(), t.recordOffset(recno));
    // The same padded key needs no index work, and the counter stays where it is. The locks go
    // when the two files close.
    if (oldKey == newKey) return;
    if (shared) cdx.lock(kLockByte, F_WRLCK);
    Update update(cdx, writes);
    update.remove(oldKey, recno);
    update.insert(newKey, recno);
    update.write(shared);
    if (shared) {
        cdx.unlock(kLockByte);
        dbf.unlock(kLockByte - off_t(recno));
    }
}

uint32_t append(const fs::path& dir, const std::string& name, Share share, int stopAfterWrites,
                AppendHabits habits) {
    const bool shared = share == Share::Shared;
    File dbf(tableFile(dir), share, true);
    File cdx(indexFile(dir), share, true);
    Writes writes(stopAfterWrites);
    // Taken before the header and the size are read, so that two appenders who both use this lock
    // cannot choose the same record number.
    if (shared) dbf.lock(kLockByte, F_WRLCK);
    const TableLayout t = readLayout(dbf);
    // The number follows from the file size, not from the header's count, so a record written
    // without its count being raised is not overwritten.
    const uint32_t recno = t.recordsBySize(dbf.size()) + 1;
    try {
        if (shared && habits.recordLock) dbf.lock(kLockByte - off_t(recno), F_WRLCK);
        std::string record(t.recordLength, ' ');
        setField(record, t.field("DATE"), "20050307");
        setField(record, keyField(t), name);
        setField(record, t.field("FILCREATED"), checkOf(name));
        setField(record, t.field("COPIED"), "Yes");
        // The end mark goes out in the same write as the record. The next append starts at this
        // byte and writes over it.
        record += '\x1A';
        writes.put(dbf, record.data(), record.size(), t.recordOffset(recno));
        // The record and the count are the first two writes, then come the index pages. Stopping
        // after 2 leaves a counted record that has no key yet.
        writeCount(writes, dbf, t, recno);
        if (shared) {
            // Other stations may append during the pause. This record is already counted, so its
            // number stays its own, and the Update made after the index lock sees whatever keys
            // they have added by then.
            dbf.unlock(kLockByte);
            std::this_thread::sleep_for(habits.pauseBeforeKey);
            cdx.lock(kLockByte, F_WRLCK);
        }
        Update update(cdx, writes);
        update.insert(padded(name, keyField(t).length), recno);
        update.write(shared);
    } catch (const Died&) {
        // the files close here, and every lock goes with them
    }
    return recno;
}

// Builds the whole index in memory from the table and replaces the file's content; the index file
// is created if there is none. Both files are held exclusively, so no byte locks are taken.
void reindex(const fs::path& dir) {
    File dbf(tableFile(dir), Share::Exclusive, true);
    File cdx(indexFile(dir), Share::Exclusive, true, true);
    Writes writes(-1);
    const TableLayout t = readLayout(dbf);
    const Field& f = keyField(t);
    const uint32_t count = std::min(t.count, t.recordsBySize(dbf.size()));
    std::vector<Entry> entries;
    entries.reserve(count);
    if (count) {
        std::string data(size_t(count) * t.recordLength, ' ');
        dbf.read(data.data(), data.size(), t.headerLength);
        for (uint32_t r = 1; r <= count; ++r)
            entries.push_back(
                Entry{data.substr(size_t(r - 1) * t.recordLength + f.offset, f.length), r, 0});
    }
    // buildTree takes the entries as they come, so the order of key and record number must be made
    // here.
    std::sort(entries.begin(), entries.end(), entryLess);

    // directory header, directory leaf, tag header, then the tree
    std::string image(0xA00, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(image.data());
    // Bytes 4 to 11 of this header stay zero, so the rebuilt index starts with an empty free list
    // and its counter at 0.
    putHeader(bytes, 0x400, kDirKeyLength, 0xE0, "");
    Node directory;
    directory.attr = 3;
    directory.bytesPerEntry = 3;
    // The directory entry leads to the tag header at 0x600, which is where findTag will look for
    // the root and the key length.
    directory.entries.push_back(Entry{padded(kTag, kDirKeyLength), 0x600, 0});
    Page page;
    encodeNode(directory, kDirKeyLength, page);
    std::memcpy(bytes + 0x400, page.data(), kPage);
    const uint32_t root = buildTree(std::move(entries), f.length, 0xA00, image);
    // Fetched again because buildTree enlarges the string, which may move its bytes.
    bytes = reinterpret_cast<uint8_t*>(image.data());
    putHeader(bytes + 0x600, root, f.length, 0x60, kTag);

    // The old content goes first, so a shorter index does not keep the tail of a longer one.
    if (::ftruncate(cdx.fd(), 0) != 0) fail("cannot truncate " + cdx.name());
    writes.put(cdx, image.data(), image.size(), 0);
    if (::fsync(cdx.fd()) != 0) fail("cannot flush " + cdx.name());
    // Bit 0 of header byte 28 says that the table has an index file of its own. It is set after
    // the index has been flushed, and the other bits are kept.
    if (!(t.flags & 0x01)) {
        const uint8_t flags = uint8_t(t.flags | 0x01);
        writes.put(dbf, &flags, 1, 28);
    }
}

// Gives a list of what is wrong, empty when table and tag agree. It walks the tree level by level
// from the root, collecting the leaf keys, then compares them with the key each counted record
// should have. Read locks on the header and the index keep both still against writers that lock
// the same bytes.
std::vector<std::string> check(const fs::path& dir) {
    std::vector<std::string> problems;
    File dbf(tableFile(dir), Share::Shared, false);
    File cdx(indexFile(dir), Share::Shared, false);
    dbf.lock(kLockByte, F_RDLCK);
    cdx.lock(kLockByte, F_RDLCK);
    const TableLayout t = readLayout(dbf);
    const uint32_t bySize = t.recordsBySize(dbf.size());
    if (bySize != t.count)
        problems.push_back("the header counts " + std::to_string(t.count) +
                           " records, the file holds " + std::to_string(bySize));
    const Field& f = keyField(t);
    std::vector<Entry> keys;
    try {
        const Tag tag = findTag(cdx);
        checkKeyLength(t, tag);
        const uint64_t size = cdx.size();
        // A page enters the walk once. This reports a child with two parents and also keeps a loop
        // of pages from running for ever.
        std::set<uint32_t> seen{tag.root};
        std::vector<uint32_t> level{tag.root};
        for (int depth = 0; !level.empty(); ++depth) {
            std::vector<Node> nodes;
            for (uint32_t p : level)
                nodes.push_back(decodeNode(readPage(cdx, p), tag.keyLength, &problems,
                                           "page " + std::to_string(p)));
            std::vector<uint32_t> below;
            // Carried from page to page within a level, so the last key of one page is compared
            // with the first of the next.
            const Entry* previous = nullptr;
            for (size_t i = 0; i < nodes.size(); ++i) {
                const Node& n = nodes[i];
                const std::string where = "page " + std::to_string(level[i]);
                if (n.leaf() != nodes[0].leaf())
                    problems.push_back(where + ": leaves and interior nodes on one level");
                if (n.root() != (depth == 0))
                    problems.push_back(where + (depth ? ": root bit on a non-root node"
                                                      : ": the root lacks its root bit"));
                const uint32_t left = i ? level[i - 1] : kNone;
                const uint32_t right = i + 1 < nodes.size() ? level[i + 1] : kNone;
                if (n.left != left || n.right != right)
                    problems.push_back(where + ": sibling links " + std::to_string(n.left) + "/" +
                                       std::to_string(n.right) + ", the level says " +
                                       std::to_string(left) + "/" + std::to_string(right));
                if (n.entries.empty() && depth > 0) problems.push_back(where + ": empty");
                for (const auto& e : n.entries) {
                    if (previous && !entryLess(*previous, e))
                        problems.push_back(where + ": '" + e.key + "' #" + std::to_string(e.recno) +
                                           " out of order");
                    previous = &e;
                    if (n.leaf()) {
                        keys.push_back(e);
                        continue;
                    }
                    // The first two pages belong to the file header, so a child cannot lie there.
                    // A child that fails is reported and not followed, and the rest of the level
                    // is still checked.
                    if (e.child % kPage || e.child < 2 * kPage ||
                        e.child + uint64_t(kPage) > size) {
                        problems.push_back(where + ": child " + std::to_string(e.child) +
                                           " outside the file");
                        continue;
                    }
                    if (!seen.insert(e.child).second) {
                        problems.push_back(where + ": child " + std::to_string(e.child) +
                                           " reached twice");
                        continue;
                    }
                    // Decoded without the list of problems, since the same page is decoded again
                    // with its own level and its remarks are recorded then.
                    const Node child = decodeNode(readPage(cdx, e.child), tag.keyLength, nullptr,
                                                  "page " + std::to_string(e.child));
                    if (child.entries.empty() || !sameEntry(child.entries.back(), e))
                        problems.push_back(where + ": the entry for child " +
                                           std::to_string(e.child) + " is not its largest key");
                    below.push_back(e.child);
                }
            }
            level = std::move(below);
        }
    } catch (const std::runtime_error& e) {
        // A page that cannot be read ends the check. The keys gathered so far are incomplete, and
        // comparing them with the records would only report the missing part many times.
        problems.push_back(e.what());
        return problems;
    }

    const uint32_t count = std::min(t.count, bySize);
    std::map<uint32_t, std::vector<std::string>> byRecord;
    for (const auto& e : keys) {
        if (e.recno < 1 || e.recno > count)
            problems.push_back("a key for record " + std::to_string(e.recno) +
                               ", past the records");
        else
            byRecord[e.recno].push_back(e.key);
    }
    std::string data(size_t(count) * t.recordLength, ' ');
    if (count) dbf.read(data.data(), data.size(), t.headerLength);
    for (uint32_t r = 1; r <= count; ++r) {
        const std::string key = data.substr(size_t(r - 1) * t.recordLength + f.offset, f.length);
        const auto& found = byRecord[r];
        // Each record must have its present key exactly once. An append stopped before its key
        // gives 0 here, and a key left over from an earlier name is named by the loop below.
        const auto times = std::count(found.begin(), found.end(), key);
        if (times != 1)
            problems.push_back("record " + std::to_string(r) + " ('" + key + "') is in the tag " +
                               std::to_string(times) + " times");
        for (const auto& other : found)
            if (other != key)
                problems.push_back("the tag holds '" + other + "' for record " + std::to_string(r) +
                                   ", whose key is '" + key + "'");
    }
    if (keys.size() != count)
        problems.push_back("the tag holds " + std::to_string(keys.size()) + " keys for " +
                           std::to_string(count) + " records");
    return problems;
}

// The number that shared updates of the tag raise by one, so a change between two calls tells that
// the index was written. It is read without the index lock, but opening the file shared still
// fails while another holds it exclusively.
uint32_t counter(const fs::path& dir) {
    File cdx(indexFile(dir), Share::Shared, false);
    uint8_t bytes[4];
    cdx.read(bytes, sizeof bytes, 8);
    return be32(bytes);
}

}  // namespace kvd::testing::other
