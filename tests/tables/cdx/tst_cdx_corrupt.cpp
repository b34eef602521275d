// Damaged index files: every kind of bad page is refused with an error naming the file and the
// page, never a crash or an endless loop; the check reports what reads cannot see.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "CdxTestSupport.h"
#include "TableError.h"
#include "cdx/StructuralIndex.h"

namespace kvd::testing::cdx {
namespace {

using kvd::tables::TableError;
using kvd::tables::cdx::StructuralIndex;
namespace io = kvd::tables::io;

// The file header fills the first 0x400 bytes and the directory's leaf the next 0x200, so the
// header of the first tag comes here.
constexpr uint32_t kTagHeader = 0x600;
// An entry of an interior page: the 25-byte key, then 4 bytes of record number and 4 of child
// offset.
constexpr size_t kInteriorEntry = 25 + 8;

// fox-5000 has a tree of four levels: the root, two interior levels, the leaves.
struct Pages {
    uint32_t root, interior, lastInterior, leaf;
};

// The child offset of the first entry lies at 12 + 25 + 4 = 41 bytes into the page: past the page
// header, the key and the record number. It is high byte first, unlike the root offset in the tag
// header.
uint32_t firstChild(const std::vector<uint8_t>& cdx, uint32_t page) {
    return io::readBe32(cdx.data() + page + 12 + 25 + 4);
}

// Follows the first child from the root down to the leftmost leaf. The root and the page below it
// must both be interior pages, since their children are read without a test of the leaf bit.
Pages pagesOf(const std::vector<uint8_t>& cdx) {
    Pages p;
    p.root = io::readLe32(cdx.data() + kTagHeader);
    p.interior = firstChild(cdx, p.root);
    p.lastInterior = p.interior;
    p.leaf = firstChild(cdx, p.interior);
    // Bit 2 of the attribute marks a leaf. In fox-5000 the loop runs once: leaf first holds the
    // second interior level, which becomes lastInterior, and then moves to the real leaf.
    while (!(cdx[p.leaf] & 2)) {
        p.lastInterior = p.leaf;
        p.leaf = firstChild(cdx, p.leaf);
    }
    return p;
}

// One way to spoil the index. Both functions take the pages found in the undamaged file, so a row
// of the table can refer to pages whose offsets it does not know beforehand.
struct Damage {
    const char* name;
    std::function<void(const std::string& path, const Pages&)> apply;
    std::function<uint32_t(const Pages&)> namedPage;  // the page the error must name
};

// GoogleTest looks for this function when it prints a parameter; without it a failing case would
// be shown as raw bytes.
void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

class DamagedIndex : public ::testing::TestWithParam<Damage> {
protected:
    void SetUp() override {
        copyFixture("fox-5000", m_dir.path());
        m_path = m_dir.file("FILELOG.CDX");
        m_dbf = readDbf(m_dir.path() / "FILELOG.DBF");
        // The pages must be found before the damage is applied, because afterwards the links may
        // lead outside the file or round in a loop.
        m_pages = pagesOf(readBytes(m_path));
        GetParam().apply(m_path, m_pages);
        char page[16];
        // Upper-case hex without leading zeros, as the error messages write offsets, for example
        // 0xA10.
        std::snprintf(page, sizeof page, "0x%X", GetParam().namedPage(m_pages));
        m_pageText = page;
    }
    void expectNamed(const std::string& message) {
        EXPECT_NE(message.find(m_path), std::string::npos) << message;
        EXPECT_NE(message.find(m_pageText), std::string::npos) << message;
    }
    template <typename F>
    void expectRefused(F operation, const char* what) {
        try {
            operation();
            // Records the failure without leaving the test, so the remaining operations are still
            // tried. Only TableError is caught; any other exception escapes and fails the test.
            ADD_FAILURE() << what << ": no error";
        } catch (const TableError& e) {
            expectNamed(e.what());
        }
    }

    TempDir m_dir;
    std::string m_path;
    DbfContents m_dbf;
    Pages m_pages{};
    std::string m_pageText;
};

TEST_P(DamagedIndex, RefusedCleanlyByEveryOperation) {
    std::unique_ptr<StructuralIndex> index;
    try {
        // Where the damage shows depends on the page: a bad header may be refused here already,
        // while a bad tree page may come up only when an operation goes down to it.
        index = StructuralIndex::open(m_path, m_dbf.fields, false);
    } catch (const TableError& e) {
        expectNamed(e.what());  // damage in the directory or a header: refused at open
        return;
    }
    // The damaged tree pages are on the leftmost path, so this seek has to use a key that leads
    // down there.
    expectRefused([&] { index->seek("FILENAME", "GS000001010205.xml"); }, "seek");
    expectRefused([&] { index->order("FILENAME"); }, "order");
    std::string record = m_dbf.records.record(1);
    record.replace(9, 6, "AAAAAA");
    // The fixture has 5000 records, so 5001 is the next number and the call is a plain append.
    expectRefused([&] { index->recordAppended(5001, record); }, "append");
    // Unlike the other operations, the check returns its findings instead of throwing, so the list
    // must not be empty and its joined text must name the file and the page.
    const auto problems = index->check(m_dbf.records);
    ASSERT_FALSE(problems.empty());
    expectNamed(joined(problems));
}

// Makes the apply function of a case: bytes(p) are written at base(p) + offset. Nothing is worked
// out until the fixture knows the pages. For example, offset 12 + 25 + 4 with atRoot replaces the
// first child offset in the root. The inner function captures by value because it outlives this
// call.
const auto patch = [](size_t offset, std::function<std::vector<uint8_t>(const Pages&)> bytes,
                      std::function<uint32_t(const Pages&)> base) {
    return [=](const std::string& path, const Pages& p) {
        patchBytes(path, base(p) + offset, bytes(p));
    };
};
// These selectors serve twice: as the base of a patch and, where the damaged page itself is at
// fault, as the page the error must name.
const auto atRoot = [](const Pages& p) { return p.root; };
const auto atInterior = [](const Pages& p) { return p.interior; };
const auto atLeaf = [](const Pages& p) { return p.leaf; };
const auto atTagHeader = [](const Pages&) { return kTagHeader; };
const auto atFileHeader = [](const Pages&) { return 0u; };
// For cases where the error must name a known offset, often the bad one just written, which is no
// page of the tree.
const auto fixed = [](uint32_t page) { return [=](const Pages&) { return page; }; };

// One damage a line: what is patched, then the page the error must name.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedIndex,
    ::testing::Values(
        Damage{"root_beyond_the_file", patch(0, [](auto&) { return le32(0x7FFF0000); }, atTagHeader),
               fixed(0x7FFF0000)},
        Damage{"root_not_a_multiple_of_512", patch(0, [](auto&) { return le32(0xA10); }, atTagHeader),
               fixed(0xA10)},
        Damage{"root_inside_the_file_header", patch(0, [](auto&) { return le32(0x200); }, atTagHeader),
               fixed(0x200)},
        Damage{"child_beyond_the_file",
               patch(12 + 25 + 4, [](auto&) { return be32(0x00F00000); }, atRoot), fixed(0x00F00000)},
        Damage{"interior_count_that_does_not_fit",
               patch(2, [](auto&) { return std::vector<uint8_t>{100, 0}; }, atRoot), atRoot},
        Damage{"leaf_count_that_does_not_fit",
               patch(2, [](auto&) { return std::vector<uint8_t>{0x2C, 0x01}; }, atLeaf), atLeaf},
        Damage{"leaf_count_whose_keys_overlap_the_entries",
               patch(2, [](auto&) { return std::vector<uint8_t>{150, 0}; }, atLeaf), atLeaf},
        Damage{"leaf_widths_that_do_not_add_up",
               patch(23, [](auto&) { return std::vector<uint8_t>{7}; }, atLeaf), atLeaf},
        Damage{"loop_child_points_to_the_root",
               patch(12 + 25 + 4, [](const Pages& p) { return be32(p.root); }, atInterior), atRoot},
        Damage{"loop_child_points_to_itself",
               patch(12 + 25 + 4, [](const Pages& p) { return be32(p.interior); }, atInterior),
               atInterior},
        Damage{"directory_root_beyond_the_file",
               patch(0, [](auto&) { return le32(0x10000000); }, atFileHeader), fixed(0x10000000)},
        Damage{"tag_header_key_length_zero",
               patch(12, [](auto&) { return std::vector<uint8_t>{0, 0}; }, atTagHeader),
               fixed(kTagHeader)}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A free list that points outside the file stops updates, not reads.
TEST(DamagedFreeList, RefusesUpdatesNamingTheFileHeader) {
    TempDir dir;
    copyFixture("fox-5000", dir.path());
    // Bytes 4 to 7 of the file header hold the head of the free list, low byte first.
    patchBytes(dir.file("FILELOG.CDX"), 4, le32(0x40000000));
    const auto dbf = readDbf(dir.path() / "FILELOG.DBF");
    auto index = StructuralIndex::open(dir.file("FILELOG.CDX"), dbf.fields, false);
    // A lookup does not need the free list, so it must still find its record.
    EXPECT_EQ(index->seek("FILENAME", "GS000001010205.xml"), 4045u);
    try {
        index->recordAppended(5001, dbf.records.record(1));
        FAIL() << "no error";
    } catch (const TableError& e) {
        EXPECT_NE(std::string(e.what()).find("free-list head 0x40000000"), std::string::npos)
            << e.what();
    }
}

// Same files as above but with no damage at first; each test makes its own faults, then asks for
// the report.
class CheckFindsFaults : public ::testing::Test {
protected:
    void SetUp() override {
        copyFixture("fox-5000", m_dir.path());
        m_path = m_dir.file("FILELOG.CDX");
        m_dbf = readDbf(m_dir.path() / "FILELOG.DBF");
        m_pages = pagesOf(readBytes(m_path));
    }
    std::string problems() {
        // The index is opened anew on each call, so patches made since the last one are seen. An
        // index without faults gives an empty text.
        return joined(StructuralIndex::open(m_path, m_dbf.fields, true)->check(m_dbf.records));
    }
    TempDir m_dir;
    std::string m_path;
    DbfContents m_dbf;
    Pages m_pages{};
};

// Faults that reads walk past: only the check sees them.
TEST_F(CheckFindsFaults, StructureThatReadsDoNotNeed) {
    patchBytes(m_path, m_pages.leaf + 8, le32(m_pages.leaf));          // right sibling: itself
    patchBytes(m_path, m_pages.root + 12, std::vector<uint8_t>{'A'});  // not the child's last key
    const auto cdx = readBytes(m_path);
    // The child of the second entry, 25 + 4 = 29 bytes into it. A second leaf is used because the
    // first already carries the sibling fault, so each message has a page of its own.
    const uint32_t secondLeaf =
        io::readBe32(cdx.data() + m_pages.lastInterior + 12 + kInteriorEntry + 29);
    patchBytes(m_path, secondLeaf + 12, std::vector<uint8_t>{0, 0});  // free space 0
    const std::string all = problems();
    EXPECT_NE(all.find("right sibling"), std::string::npos) << all;
    EXPECT_NE(all.find("not the last key of its child"), std::string::npos) << all;
    EXPECT_NE(all.find("free space 0"), std::string::npos) << all;
}

TEST_F(CheckFindsFaults, RecordsTheIndexDoesNotMatch) {
    // Shows that the fixture has no faults to begin with, so what is reported below comes from the
    // two changes.
    EXPECT_EQ(problems(), "");
    // Only the records in memory change, not the index file. One changed key gives two findings:
    // the entry under the old key, and the missing entry for the new one.
    m_dbf.records.at(17).replace(9, 4, "XXXX");  // key changed behind its back
    // The key is the same as that of record 1, but an entry belongs to one record number, so 5001
    // still counts as missing.
    m_dbf.records.add(m_dbf.records.record(1));  // record 5001 not indexed
    const std::string all = problems();
    EXPECT_NE(all.find("5000 keys for 5001 records"), std::string::npos) << all;
    EXPECT_NE(all.find("record 17 is indexed under"), std::string::npos) << all;
    EXPECT_NE(all.find("the key of record 17 is missing"), std::string::npos) << all;
    EXPECT_NE(all.find("the key of record 5001 is missing"), std::string::npos) << all;
}

// Random bytes anywhere past the file header: every operation either works or throws
// TableError; none crashes or hangs (the sanitizer build runs this too).
TEST(CorruptionSweep, RandomDamageNeverCrashes) {
    TempDir source;
    copyFixture("fox-5000", source.path());
    const auto dbf = readDbf(source.path() / "FILELOG.DBF");
    const auto clean = readBytes(source.file("FILELOG.CDX"));
    std::mt19937 random(99);
    for (int round = 0; round < 150; ++round) {
        TempDir dir;
        const std::string path = dir.file("FILELOG.CDX");
        std::vector<uint8_t> bytes = clean;
        for (int n = 1 + random() % 6; n > 0; --n) {
            // Positions run from 0x400 to the last byte, so the file header stays whole while the
            // directory, the tag header and the tree pages can all be hit.
            const size_t at = 0x400 + random() % (bytes.size() - 0x400);
            bytes[at] = uint8_t(random());
        }
        {
            // The inner block closes the stream, so all bytes are in the file before the index is
            // opened.
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        try {
            auto index = StructuralIndex::open(path, dbf.fields, false);
            // No round may spend time waiting for a lock.
            index->setLockTimeout(std::chrono::milliseconds(0));
            (void)index->check(dbf.records);
            (void)index->seek("FILENAME", "GS002064082805.xml");
            (void)index->order("FILENAME");
            std::string record = dbf.records.record(1 + random() % 5000);
            // Updates come last because they write to the damaged file; the reads before them see
            // just the random damage. A TableError from any call ends the round, and the next
            // starts from an undamaged copy.
            index->recordAppended(5001, record);
            record.replace(9, 3, "ZZZ");
            index->recordChanged(5001, dbf.records.record(1), record);
        } catch (const TableError&) {
        }
    }
}

}  // namespace
}  // namespace kvd::testing::cdx
