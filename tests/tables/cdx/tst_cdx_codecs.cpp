// Page codecs against hand-written bytes (from VFP- and foreign-written files) and round trips.
#include <gtest/gtest.h>

#include <random>

#include "CdxTestSupport.h"
#include "TableError.h"
#include "cdx/InteriorCodec.h"
#include "cdx/LeafCodec.h"
#include "cdx/TagHeader.h"

namespace kvd::testing::cdx {
namespace {

using namespace kvd::tables::cdx;
using kvd::tables::TableError;

// Nodes hold their keys at full key length, so the tests fill short keys out here. A key longer
// than length would be cut by the resize.
std::string padded(std::string key, size_t length, char pad = ' ') {
    key.resize(length, pad);
    return key;
}

// One row of the width table: key length and highest record number go in, and the expected bits
// for record number, duplicate count and trailing count, then the bytes per entry, come out.
struct WidthCase {
    uint16_t keyLength;
    uint32_t maxRecno;
    LeafWidths expected;
};

class LeafWidthChoice : public ::testing::TestWithParam<WidthCase> {};

TEST_P(LeafWidthChoice, SmallestEntryThatHoldsTheRecordNumber) {
    const auto& c = GetParam();
    const LeafWidths w = chooseLeafWidths(c.keyLength, c.maxRecno);
    EXPECT_EQ(w.recBits, c.expected.recBits);
    EXPECT_EQ(w.dupBits, c.expected.dupBits);
    EXPECT_EQ(w.trailBits, c.expected.trailBits);
    EXPECT_EQ(w.bytes, c.expected.bytes);
    // The three fields fill whole bytes, and spare bits go to the record number. With 25-byte keys
    // each count takes 5 bits: record 63 needs 6 more, 16 in all, so 2 bytes do. Record 64 needs
    // 7, which makes 17, so the entry grows to 3 bytes and the record field gets 24 - 10 = 14
    // bits.
    EXPECT_EQ(w.recBits + w.dupBits + w.trailBits, 8 * w.bytes);
}

// A count field must be able to hold the key length itself, so 4-byte keys need 3 bits and not 2.
// In the last row the counts take 8 + 8 bits and would leave nothing for record 1 in two bytes,
// hence the third.
INSTANTIATE_TEST_SUITE_P(
    Widths, LeafWidthChoice,
    ::testing::Values(WidthCase{4, 2, {2, 3, 3, 1}},        // VFP: 2 records, 4-byte keys, N = 1
                      WidthCase{4, 16, {10, 3, 3, 2}},      // VFP: 16 records, N = 2, R = 10
                      WidthCase{10, 0x600, {16, 4, 4, 3}},  // the tag directory
                      WidthCase{50, 3, {4, 6, 6, 2}},       // the worked VFP example
                      WidthCase{25, 0, {6, 5, 5, 2}},       // an empty leaf
                      WidthCase{25, 63, {6, 5, 5, 2}}, WidthCase{25, 64, {14, 5, 5, 3}},
                      WidthCase{25, 1000000, {22, 5, 5, 4}}, WidthCase{240, 1, {8, 8, 8, 3}}));

// A VFP 9 leaf (formats reference, worked example): key length 50, keys CALLS, CONTACTS,
// CONTACT_TYPES; attribute 7.
std::array<uint8_t, 512> vfpLeaf() {
    // The gap between entries and key text stays zero. The comparison of whole pages relies on it.
    std::array<uint8_t, 512> page{};
    // Attribute, count 3, no siblings, free space 0x1D0, the masks, the widths 4/6/6/2, then three
    // 2-byte entries, low byte first. The second entry, 0xA812, reads as record 2, duplicate count
    // 1 and trailing count 42, so 50 - 1 - 42 = 7 bytes of text are stored. Free space is 512 - 24
    // - 6 - 18 = 464.
    const uint8_t head[] = {0x07, 0x00, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xD0, 0x01, 0x0F, 0x00, 0x00, 0x00, 0x3F, 0x3F,
                            0x04, 0x06, 0x06, 0x02, 0x01, 0xB4, 0x12, 0xA8, 0x73, 0x94};
    std::copy(std::begin(head), std::end(head), page.begin());
    // Key text grows down from the end of the page, so the first key comes last. Each key keeps
    // only what it does not share with the one before: CONTACTS drops its C, and CONTACT_TYPES
    // drops CONTACT.
    const std::string tail = "_TYPESONTACTSCALLS";
    std::copy(tail.begin(), tail.end(), page.end() - long(tail.size()));
    return page;
}

TEST(LeafCodec, DecodesAVfpLeafAndEncodesTheSameBytes) {
    const TreeShape shape{50, ' '};
    const auto page = vfpLeaf();
    const Node node = decodeLeaf(page.data(), 0xA00, shape, "T.CDX");
    EXPECT_TRUE(node.isLeaf());
    EXPECT_TRUE(node.isRoot());  // bits tested, not the whole value 7
    ASSERT_EQ(node.entries.size(), 3u);
    EXPECT_EQ(node.entries[0].key, padded("CALLS", 50));
    EXPECT_EQ(node.entries[1].key, padded("CONTACTS", 50));
    EXPECT_EQ(node.entries[2].key, padded("CONTACT_TYPES", 50));
    EXPECT_EQ(node.entries[2].recno, 3u);

    std::array<uint8_t, 512> ours{};
    ASSERT_TRUE(encodeLeaf(node, shape, ours.data()));
    EXPECT_EQ(ours[0], 0x03);  // we write only the documented bits
    // The attribute is the one permitted difference; with it levelled, all other bytes must match,
    // the free space and the zero gap included.
    ours[0] = 0x07;
    EXPECT_EQ(ours, page);
}

TEST(LeafCodec, EncodesTheDirectoryLeafOfAForeignFile) {
    const auto file = readBytes((fixtureDir("fox-small") / "FILELOG.CDX").string());
    std::array<uint8_t, 512> theirs;
    std::copy(file.begin() + 0x400, file.begin() + 0x600, theirs.begin());
    Node node;
    node.attribute = 3;
    // In the directory a key is a tag name, and the record number is the file offset of that tag's
    // header, here 0x600.
    node.entries.push_back(Entry{padded("FILENAME", 10), 0x600, 0});
    std::array<uint8_t, 512> ours{};
    ASSERT_TRUE(encodeLeaf(node, TreeShape{10, ' '}, ours.data()));
    EXPECT_EQ(ours, theirs);
}

// Two neighbouring keys and the counts expected in the entry of the second. The first key of a
// leaf has no predecessor to share with, so it would show nothing about duplicates.
struct PackCase {
    const char* previous;
    const char* current;
    uint16_t keyLength;
    unsigned dup;
    unsigned trail;
};

class LeafPacking : public ::testing::TestWithParam<PackCase> {};

// dup is capped at keyLength - max(both trailing counts); trail counts the pad bytes.
TEST_P(LeafPacking, DuplicateAndTrailingCounts) {
    const auto& c = GetParam();
    const TreeShape shape{c.keyLength, ' '};
    Node node;
    node.attribute = 3;
    node.entries = {Entry{padded(c.previous, c.keyLength), 1, 0},
                    Entry{padded(c.current, c.keyLength), 2, 0}};
    std::array<uint8_t, 512> page{};
    ASSERT_TRUE(encodeLeaf(node, shape, page.data()));
    // Bytes 20, 21 and 23 of the page give the record bits, the duplicate bits and the entry size.
    // Reading them from the page keeps the test free of assumptions about the widths chosen.
    const unsigned r = page[20], d = page[21], n = page[23];
    uint64_t e = 0;
    // Entries start at byte 24, so the second one is at 24 + n; its bytes are put together low
    // byte first.
    for (unsigned b = 0; b < n; ++b) e |= uint64_t(page[24 + n + b]) << (8 * b);
    EXPECT_EQ((e >> r) & ((1u << d) - 1), c.dup);
    // The trailing count has the topmost bits of the entry, so the shift alone isolates it and no
    // mask is needed.
    EXPECT_EQ(e >> (r + d), c.trail);
    EXPECT_EQ(decodeLeaf(page.data(), 0x400, shape, "T.CDX").entries[1].key, node.entries[1].key);
}

// The cap keeps pad bytes from being counted twice. For Main after Main all 10 bytes are equal,
// but 6 of them are trailing blanks, so the duplicate count is 10 - 6 = 4 and no text is stored.
INSTANTIATE_TEST_SUITE_P(
    Rules, LeafPacking,
    ::testing::Values(PackCase{"", "", 10, 0, 10},         // two blank keys: dup 0
                      PackCase{"Main", "Main", 10, 4, 6},  // repeated short key
                      PackCase{"ABCDEFGHIJ", "ABCDEFGHIJ", 10, 10, 0},
                      PackCase{"AB", "ABC", 10, 2, 7},        // prefix then longer
                      PackCase{"ABC", "AB", 10, 2, 8},        // longer then prefix
                      PackCase{"BAY 7", "Bay  1", 10, 1, 4},  // upper case first
                      PackCase{"A B", "A C", 5, 2, 2}));      // inner blank is shared

TEST(LeafCodec, RoundTripsRandomSortedKeys) {
    // A fixed seed makes a failing round repeatable.
    std::mt19937 random(1);
    for (const uint16_t length : {1, 4, 25, 100}) {
        const TreeShape shape{length, ' '};
        for (int round = 0; round < 50; ++round) {
            std::vector<Entry> entries;
            // The bound shrinks as keys grow, so that many rounds come near a full page: up to 81
            // entries for 1-byte keys, up to 4 for 100-byte keys.
            const size_t count = 1 + random() % (400 / (length + 4) + 1);
            for (size_t i = 0; i < count; ++i) {
                std::string key(1 + random() % length, 'a');
                // Four letters only, so neighbours often share prefixes or are equal. The blank
                // among them produces keys with inner blanks and keys that end in blanks before
                // any padding is added.
                for (char& c : key) c = "Aa b"[random() % 4];
                entries.push_back(Entry{padded(key, length), uint32_t(random() % 70000 + 1), 0});
            }
            // Entries must be in index order before encoding; equal keys are ordered by record
            // number.
            std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
                return compareEntry(a.key, a.recno, b.key, b.recno) < 0;
            });
            Node node;
            node.attribute = 2;
            node.left = 0x400;
            node.right = 0x1000;
            node.entries = entries;
            std::array<uint8_t, 512> page{};
            // A random set may be too large for one page. That is a legitimate refusal, so the
            // round is skipped.
            if (!encodeLeaf(node, shape, page.data())) continue;
            const Node back = decodeLeaf(page.data(), 0x800, shape, "T.CDX");
            ASSERT_EQ(back.entries.size(), entries.size());
            for (size_t i = 0; i < entries.size(); ++i) {
                EXPECT_EQ(back.entries[i].key, entries[i].key);
                EXPECT_EQ(back.entries[i].recno, entries[i].recno);
            }
            EXPECT_EQ(back.left, 0x400u);
            EXPECT_EQ(back.right, 0x1000u);
            // The free space written in the page must agree with the space worked out from its
            // entries.
            const auto space = leafFreeSpace(page.data(), shape);
            EXPECT_EQ(space.stored, space.actual);
        }
    }
}

TEST(LeafCodec, RefusesWhatDoesNotFit) {
    Node node;
    node.attribute = 2;
    // Each key starts with a different letter and has no trailing blanks, so nothing can be
    // shared: 30 keys of 20 bytes need 600 bytes of text, more than a whole page.
    for (uint32_t i = 0; i < 30; ++i)
        node.entries.push_back(Entry{std::string(20, char('A' + i)), i + 1, 0});
    std::array<uint8_t, 512> page{};
    // A marker that shows a refused encode has not started to overwrite the page.
    page[0] = 0x55;
    EXPECT_FALSE(encodeLeaf(node, TreeShape{20, ' '}, page.data()));
    EXPECT_EQ(page[0], 0x55);
}

struct DamagedLeaf {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
};

class LeafDamage : public ::testing::TestWithParam<DamagedLeaf> {};

TEST_P(LeafDamage, NamesFileAndPage) {
    auto page = vfpLeaf();
    // Each case spoils one spot of a page that otherwise decodes, so the error can come only from
    // that spot.
    std::copy(GetParam().bytes.begin(), GetParam().bytes.end(),
              page.begin() + long(GetParam().offset));
    try {
        decodeLeaf(page.data(), 0x1E00, TreeShape{50, ' '}, "/d/FILELOG.CDX");
        FAIL() << "no error";
    } catch (const TableError& e) {
        EXPECT_NE(std::string(e.what()).find("/d/FILELOG.CDX"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("0x1E00"), std::string::npos) << e.what();
    }
}

// A count of 0xF5 needs 245 * 2 = 490 bytes, but only 488 follow the header. A count of 0x50 fits
// as entries, yet the zero entries each claim 50 bytes of text and run into them. Record bits of 5
// make 17 bits in a 2-byte entry. The 0xFF turns the first entry into duplicate count 48 and
// trailing count 63, beyond 50.
INSTANTIATE_TEST_SUITE_P(Faults, LeafDamage,
                         ::testing::Values(DamagedLeaf{"count beyond the area", 2, {0xF5, 0x00}},
                                           DamagedLeaf{"count whose keys overlap", 2, {0x50, 0x00}},
                                           DamagedLeaf{"widths that do not add up", 20, {0x05}},
                                           DamagedLeaf{"zero-byte entries", 23, {0x00}},
                                           DamagedLeaf{"dup and trail beyond the key", 25, {0xFF}}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(InteriorCodec, BigEndianRecordAndChild) {
    const TreeShape shape{4, ' '};
    Node node;
    node.attribute = 1;
    node.entries = {Entry{"ABCD", 0x01020304, 0x00000C00}, Entry{"ZZ  ", 7, 0x1000}};
    std::array<uint8_t, 512> page{};
    ASSERT_TRUE(encodeInterior(node, shape, page.data()));
    // The page header is low byte first, but the record and child numbers in the entries are high
    // byte first. Each entry takes 4 + 4 + 4 bytes, and the last byte listed is the first one
    // after them.
    const std::vector<uint8_t> expected = {
        0x01, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'A',
        'B',  'C',  'D',  0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x0C, 0x00, 'Z',  'Z',
        ' ',  ' ',  0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x10, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(page.begin(), page.begin() + long(expected.size())), expected);
    const Node back = decodeInterior(page.data(), 0xA00, shape, "T.CDX");
    ASSERT_EQ(back.entries.size(), 2u);
    EXPECT_EQ(back.entries[0].recno, 0x01020304u);
    EXPECT_EQ(back.entries[1].child, 0x1000u);
    EXPECT_TRUE(back.isRoot() && !back.isLeaf());

    // One entry more than the page can hold must be refused.
    node.entries.resize(layout::interiorCapacity(4) + 1, node.entries.back());
    EXPECT_FALSE(encodeInterior(node, shape, page.data()));
    // Longer keys mean fewer entries to a page, so the count is set one above the limit for
    // 25-byte keys and read back with that shape.
    page[2] = uint8_t(layout::interiorCapacity(25) + 1);
    EXPECT_THROW(decodeInterior(page.data(), 0xA00, TreeShape{25, ' '}, "T.CDX"), TableError);
}

// Our header differs from the foreign writer's only where it writes its own extension
// (bytes 16..23) and the root: options, signature, key length, pool fields, pool.
TEST(TagHeaderCodec, MatchesAForeignTagHeader) {
    const auto file = readBytes((fixtureDir("fox-small") / "FILELOG.CDX").string());
    HeaderBlock theirs;
    std::copy(file.begin() + 0x600, file.begin() + 0xA00, theirs.begin());
    HeaderBlock ours = encodeTagHeader(0xA00, 25, 0x60, "FILENAME");
    for (size_t i = 16; i < 24; ++i) theirs[i] = 0;
    EXPECT_EQ(ours, theirs);

    const TagHeader h = decodeTagHeader(ours, 0x600, "T.CDX");
    EXPECT_EQ(h.root, 0xA00u);
    EXPECT_EQ(h.keyLength, 25);
    EXPECT_EQ(h.keyExpression, "FILENAME");
    EXPECT_EQ(h.forExpression, "");
    EXPECT_TRUE(h.machineCollation);

    // The directory has the same kind of header at the start of the file: root at 0x400, 10-byte
    // keys and no key expression.
    HeaderBlock directory = encodeTagHeader(0x400, 10, 0xE0, "");
    std::copy(file.begin(), file.begin() + 0x400, theirs.begin());
    for (size_t i = 16; i < 24; ++i) theirs[i] = 0;
    EXPECT_EQ(directory, theirs);
}

TEST(TagHeaderCodec, RefusesImpossibleFields) {
    // The block is built afresh before each fault, so one bad field cannot hide behind another.
    HeaderBlock block = encodeTagHeader(0xA00, 25, 0x60, "FILENAME");
    block[12] = 0xF1;  // key length 241
    EXPECT_THROW(decodeTagHeader(block, 0x600, "T.CDX"), TableError);
    block = encodeTagHeader(0xA00, 25, 0x60, "FILENAME");
    // This is the high byte of the expression length. The low byte holds 9, FILENAME and its
    // terminator, so the length becomes 0x200 + 9 = 521.
    block[511] = 0x02;  // key expression of 521 bytes, longer than the pool
    EXPECT_THROW(decodeTagHeader(block, 0x600, "T.CDX"), TableError);
    block = encodeTagHeader(0xA00, 25, 0x60, "FILENAME");
    // Another collation name does not make the header unreadable. It decodes, and the flag tells
    // the caller.
    std::copy_n("GENERAL", 7, block.begin() + 494);
    EXPECT_FALSE(decodeTagHeader(block, 0x600, "T.CDX").machineCollation);
}

}  // namespace
}  // namespace kvd::testing::cdx
