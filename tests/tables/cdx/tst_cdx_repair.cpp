// The check and the rebuild together: every fault the check names in the free list or the tag
// directory, the rebuild repairs, and updates work afterwards; an index whose tag list cannot
// be read is refused by the rebuild, untouched, with an error naming the file.
#include <gtest/gtest.h>

#include <functional>

#include "CdxTestSupport.h"
#include "TableError.h"
#include "cdx/StructuralIndex.h"

namespace kvd::testing::cdx {
namespace {

using kvd::tables::IndexError;
using kvd::tables::cdx::StructuralIndex;
namespace io = kvd::tables::io;

// Offset in the file header of the free list's head, a little-endian page offset where 0 means an
// empty list.
constexpr uint32_t kFreeHead = 4;
constexpr uint32_t kTagHeader = 0x600;
// Offset within a leaf page of its four-byte record number mask; the two bytes before it, at 12,
// hold the page's free space.
constexpr uint32_t kLeafRecMask = 14;
constexpr uint32_t kInteriorEntry = 25 + 8;  // FILENAME key, record number, child (both BE)

// fox-5000 as found, with the offsets the damage needs.
struct Layout {
    // The offsets below are absolute file offsets, true only for the copy at this path and only
    // until a rebuild or an update changes it.
    std::string path;
    uint32_t directoryRoot;
    uint32_t tagRoot;
    uint32_t lowestInterior;  // the first interior page above the leaves
    uint32_t spare;           // first of two zeroed pages added at the end of the file
};

// Skips the 12-byte page header, the earlier entries, then 25 key bytes and 4 of record number:
// entry 1's child lies at page + 12 + 33 + 29 = page + 74. The page must be an interior one, as a
// leaf's bytes would be read as a child offset all the same.
uint32_t childAt(const std::vector<uint8_t>& cdx, uint32_t page, uint32_t entry) {
    return io::readBe32(cdx.data() + page + 12 + entry * kInteriorEntry + 29);
}

Layout addSparePages(const std::string& path) {
    std::vector<uint8_t> bytes = readBytes(path);
    // Rounds up to a whole page, so 1000 bytes would give 1024 and 1024 stays 1024; the patch
    // there then lengthens the file by two pages.
    const uint32_t spare = uint32_t((bytes.size() + 511) / 512 * 512);
    patchBytes(path, spare, std::vector<uint8_t>(1024, 0));
    bytes = readBytes(path);
    const uint32_t root = io::readLe32(bytes.data() + kTagHeader);
    // Goes down through first children until the next one has the leaf bit (2) in its first byte.
    // The root must itself be an interior page for this to work.
    uint32_t lowest = root;
    while (!(bytes[childAt(bytes, lowest, 0)] & 2)) lowest = childAt(bytes, lowest, 0);
    return {path, io::readLe32(bytes.data()), root, lowest, spare};
}

// For header fields and free page links, which are little-endian; child offsets in interior
// entries are big-endian and need be32.
void patch32(const Layout& l, uint32_t at, uint32_t value) {
    patchBytes(l.path, at, le32(value));
}

struct Fault {
    const char* name;
    std::function<void(const Layout&)> apply;
    const char* named;  // what the check's report must say
};

// GoogleTest finds this by argument lookup and prints the fault's name in place of the struct's
// raw bytes.
void PrintTo(const Fault& f, std::ostream* os) {
    *os << f.name;
}

class CheckedFault : public ::testing::TestWithParam<Fault> {
protected:
    void SetUp() override {
        copyFixture("fox-5000", m_dir.path());
        m_dbf = readDbf(m_dir.path() / "FILELOG.DBF");
        // The spare pages go in before any index is opened, so each one opened sees them from the
        // start.
        m_layout = addSparePages(m_dir.file("FILELOG.CDX"));
    }
    std::unique_ptr<StructuralIndex> open() {
        return StructuralIndex::open(m_layout.path, m_dbf.fields, false);
    }

    TempDir m_dir;
    DbfContents m_dbf;
    Layout m_layout;
};

TEST_P(CheckedFault, NamedByTheCheckRepairedByTheRebuild) {
    // This index is a temporary, gone before the fault is applied; the one opened below meets the
    // damaged file afresh. The empty report also shows that the two spare pages, which nothing
    // links to, are no fault in themselves.
    ASSERT_EQ(joined(open()->check(m_dbf.records)), "") << "the fixture is sound";
    GetParam().apply(m_layout);
    auto index = open();
    const std::string report = joined(index->check(m_dbf.records));
    EXPECT_NE(report.find(m_layout.path), std::string::npos) << report;
    EXPECT_NE(report.find(GetParam().named), std::string::npos) << report;

    // The same open index that reported the damage does the rebuild, then serves the seek and the
    // appends.
    index->rebuild(m_dbf.records);
    EXPECT_EQ(joined(index->check(m_dbf.records)), "");
    EXPECT_EQ(index->tags().size(), 1u);
    EXPECT_EQ(index->seek("FILENAME", "GS000001010205.xml"), 4045u);

    // The six letters end where the four digits below begin, so the 300 records differ only in
    // 1000 to 1299 and arrive in ascending order, crowding into neighbouring leaves.
    std::string record = m_dbf.records.record(1);
    record.replace(9, 6, "AAAAAA");
    // The add gives the record number and also puts the record in the set the last check compares
    // with, so table and index grow together.
    index->recordAppended(m_dbf.records.add(record), record);
    for (int i = 0; i < 300; ++i) {  // enough keys to split leaves and take pages from the list
        record.replace(15, 4, std::to_string(1000 + i));
        index->recordAppended(m_dbf.records.add(record), record);
    }
    EXPECT_EQ(joined(index->check(m_dbf.records)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CheckedFault,
    ::testing::Values(
        Fault{"free_head_beyond_the_file", [](auto& l) { patch32(l, kFreeHead, 0x280000); },
              "the file header links to 0x280000, which is beyond the end of the file"},
        Fault{"free_head_not_a_multiple_of_512",
              [](auto& l) { patch32(l, kFreeHead, l.spare + 4); }, "not a multiple of 512"},
        Fault{"free_head_inside_the_file_header", [](auto& l) { patch32(l, kFreeHead, 0x200); },
              "links to 0x200, which is inside the file header"},
        Fault{"free_head_on_a_tree_page", [](auto& l) { patch32(l, kFreeHead, l.tagRoot); },
              "in use by a tree"},
        Fault{"free_head_on_the_directory_leaf",
              [](auto& l) { patch32(l, kFreeHead, l.directoryRoot); }, "in use by a tree"},
        Fault{"free_head_on_a_tag_header", [](auto& l) { patch32(l, kFreeHead, kTagHeader + 512); },
              "tag header"},
        Fault{"free_list_that_loops",
              [](auto& l) {
                  // Both links are page offsets inside the file and lead to unused pages, so the
                  // return to the first page is all that is wrong.
                  patch32(l, kFreeHead, l.spare);
                  patch32(l, l.spare, l.spare + 512);
                  patch32(l, l.spare + 512, l.spare);
              },
              "(a loop)"},
        Fault{"free_page_linking_beyond_the_file",
              [](auto& l) {
                  // The head is good and the fault lies one link further on, so the check has to
                  // follow the list and not just test its head.
                  patch32(l, kFreeHead, l.spare);
                  patch32(l, l.spare, 0x7FFF0000);
              },
              "links to 0x7FFF0000, which is beyond the end of the file"},
        Fault{"directory_leaf_masks_that_disagree_with_its_widths",
              [](auto& l) {
                  // Flipping one bit makes the mask differ from what it was, whatever its value,
                  // while the widths stay as they were.
                  const uint8_t mask = readBytes(l.path)[l.directoryRoot + kLeafRecMask + 1];
                  patchBytes(l.path, l.directoryRoot + kLeafRecMask + 1, {uint8_t(mask ^ 0x10)});
              },
              "tag directory: page 0x400: masks do not match the bit widths"},
        Fault{"interior_page_among_the_leaves",
              [](auto& l) {
                  // The copy of the root is a well-formed interior page; what is wrong is only
                  // where it hangs.
                  const auto bytes = readBytes(l.path);
                  patchBytes(l.path, l.spare,
                             std::vector<uint8_t>(bytes.begin() + l.tagRoot,
                                                  bytes.begin() + l.tagRoot + 512));
                  // The child field of entry 1. Entry 0 still leads to a leaf, so the page now has
                  // a leaf and an interior page as neighbours.
                  const uint32_t second = l.lowestInterior + 12 + kInteriorEntry + 29;
                  patchBytes(l.path, second, be32(l.spare));
              },
              "leaves on more than one level"},
        Fault{"directory_leaf_free_space_wrong",
              [](auto& l) {
                  patchBytes(l.path, l.directoryRoot + 12, {0, 0});
              },
              "tag directory: page 0x400: free space 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever free pages the old index had, a rebuild ends with the file no larger than a fresh
// build of the same tag, its free list empty.
TEST(RebuildOfAnIndexWithFreePages, EndsNoLargerThanAFreshOne) {
    TempDir dir;
    copyFixture("fox-5000", dir.path());
    const auto dbf = readDbf(dir.path() / "FILELOG.DBF");
    const Layout l = addSparePages(dir.file("FILELOG.CDX"));
    // A sound list of two pages: the second is zeroed, so its link of 0 ends the list and the
    // check finds nothing to name.
    patch32(l, kFreeHead, l.spare);
    patch32(l, l.spare, l.spare + 512);
    auto index = StructuralIndex::open(l.path, dbf.fields, false);
    ASSERT_EQ(joined(index->check(dbf.records)), "");
    // The second round starts from the file the first one left, so pages lost or added by a
    // rebuild would show in the final size.
    for (int rebuild = 0; rebuild < 2; ++rebuild) {
        index->rebuild(dbf.records);
        EXPECT_EQ(joined(index->check(dbf.records)), "");
    }
    const auto after = readBytes(l.path);
    EXPECT_EQ(io::readLe32(after.data() + kFreeHead), 0u);
    {
        // The block closes the fresh index before its file is measured.
        auto fresh = StructuralIndex::create((dir.path() / "FRESH.CDX").string(), dbf.fields);
        fresh->addTag("FILENAME", "FILENAME", dbf.records);
    }
    EXPECT_LE(after.size(), readBytes((dir.path() / "FRESH.CDX").string()).size());
    // Closing the index first makes the last check depend on what is in the file, not on what the
    // open object remembers.
    index.reset();
    EXPECT_EQ(joined(StructuralIndex::open(l.path, dbf.fields, true)->check(dbf.records)), "");
}

// Two tags: the rewritten directory lists both, in name order, each with its own header.
TEST(RebuildOfTheDirectory, KeepsEveryTag) {
    TempDir dir;
    copyFixture("fox-5000", dir.path());
    const auto dbf = readDbf(dir.path() / "FILELOG.DBF");
    const std::string path = dir.file("FILELOG.CDX");
    auto index = StructuralIndex::open(path, dbf.fields, false);
    index->addTag("AFTER", "FILENAME", dbf.records);
    // Read again after addTag, since the offset of the directory's root comes from the header and
    // may have changed.
    const uint32_t root = io::readLe32(readBytes(path).data());
    // The index is already open here, and the check on the next line must see bytes changed behind
    // its back.
    patchAsAnotherWriter(path, root + kLeafRecMask, le32(0));
    ASSERT_NE(joined(index->check(dbf.records)).find("masks do not match"), std::string::npos);
    index->rebuild(dbf.records);
    EXPECT_EQ(joined(index->check(dbf.records)), "");
    const auto tags = index->tags();
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].name, "AFTER");
    EXPECT_EQ(tags[1].name, "FILENAME");
    // Both tags have the key FILENAME, so their trees must list the records in the same order.
    EXPECT_EQ(index->order("AFTER"), index->order("FILENAME"));
}

struct Unreadable {
    const char* name;
    uint32_t at;
    std::vector<uint8_t> bytes;
};

void PrintTo(const Unreadable& u, std::ostream* os) {
    *os << u.name;
}

class UnreadableTagList : public ::testing::TestWithParam<Unreadable> {};

TEST_P(UnreadableTagList, RefusedByTheRebuildNamingTheFile) {
    TempDir dir;
    copyFixture("fox-5000", dir.path());
    const auto dbf = readDbf(dir.path() / "FILELOG.DBF");
    const std::string path = dir.file("FILELOG.CDX");
    // Opened while the file is still sound, so that the error comes from the rebuild and not from
    // the open.
    std::unique_ptr<StructuralIndex> index = StructuralIndex::open(path, dbf.fields, false);
    patchAsAnotherWriter(path, GetParam().at, GetParam().bytes);
    EXPECT_NE(joined(index->check(dbf.records)), "");
    // Taken after the patch: a refused rebuild must leave the damaged bytes exactly as they are.
    const auto before = readBytes(path);
    try {
        index->rebuild(dbf.records);
        FAIL() << "no error";
    } catch (const IndexError& e) {
        const std::string what = e.what();
        // With a start position of 0, rfind matches only at the beginning, so the message must
        // open with the path.
        EXPECT_EQ(what.rfind(path + ": the index cannot be rebuilt", 0), 0u) << what;
    }
    EXPECT_TRUE(readBytes(path) == before) << "a refused rebuild writes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnreadableTagList,
    ::testing::Values(Unreadable{"directory_root_beyond_the_file", 0, le32(0x10000000)},
                      Unreadable{"directory_key_length_zero", 12, {0, 0}},
                      Unreadable{"tag_header_key_length_zero", kTagHeader + 12, {0, 0}},
                      Unreadable{"directory_leaf_count_that_does_not_fit", 0x400 + 2, {200, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvd::testing::cdx
