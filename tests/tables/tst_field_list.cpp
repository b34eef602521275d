// The field list of `kvdtables create`: the forms it takes and the mistakes it names.
#include <gtest/gtest.h>

#include "FieldList.h"
#include "TableError.h"

using kvd::tables::parseFieldList;

namespace {

// Feeds parseFieldList good lists, whose fields are compared one by one, and faulty ones, which
// must end in a TableError. The good list mixes letter case and stray blanks, so names and types
// must come back upper-cased and trimmed.
TEST(FieldList, ParsesTypesSizesAndOffsets) {
    const auto fields = parseFieldList("date D, FileName C(25) ,AMOUNT N( 9 , 2 ), ok l");
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0].name, "DATE");
    EXPECT_EQ(fields[0].type, 'D');
    EXPECT_EQ(fields[0].length, 8u);
    EXPECT_EQ(fields[0].offset, 1u);
    EXPECT_EQ(fields[1].name, "FILENAME");
    EXPECT_EQ(fields[1].length, 25u);
    EXPECT_EQ(fields[1].offset, 9u);
    EXPECT_EQ(fields[2].type, 'N');
    EXPECT_EQ(fields[2].length, 9u);
    EXPECT_EQ(fields[2].decimals, 2);
    // Offsets count from the start of the record and begin at 1, because byte 0 is the deletion
    // flag: 1 + 8 for the date gives 9, and 9 + 25 for the name gives 34.
    EXPECT_EQ(fields[2].offset, 34u);
    EXPECT_EQ(fields[3].type, 'L');
    EXPECT_EQ(fields[3].length, 1u);
}

class BadFieldList : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(BadFieldList, IsRefusedSayingWhy) {
    try {
        parseFieldList(GetParam().first);
        FAIL() << "accepted";
    } catch (const kvd::tables::TableError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().second), std::string::npos) << e.what();
    }
}

// Each pair is a list and a fragment its message must contain. N(5,4) fails because 4 exceeds 5 -
// 2, and "a D" repeats "A" because names are compared after upper-casing.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, BadFieldList,
    ::testing::Values(
        std::pair{"", "empty entry"}, std::pair{"A C(3),", "empty entry"},
        std::pair{"NAME", "expected NAME TYPE"}, std::pair{"ELEVENCHARS C(3)", "at most 10"},
        std::pair{"1ST C(3)", "starts with a letter"}, std::pair{"A-B C(3)", "letters, digits"},
        std::pair{"A C", "C needs a size"}, std::pair{"A C(0)", "C needs a size"},
        std::pair{"A C(255)", "C needs a size"}, std::pair{"A C(3,1)", "C needs a size"},
        std::pair{"A N(21)", "N needs a size"}, std::pair{"A N(5,4)", "d at most n - 2"},
        std::pair{"A D(8)", "no size"}, std::pair{"A X", "the type is one of"},
        std::pair{"A C(x)", "expected a size"}, std::pair{"A C(3", "expected (size)"},
        std::pair{"A C(3), a D", "appears twice"}));

TEST(FieldList, HoldsAtMost255Fields) {
    std::string list;
    for (int i = 0; i < 256; ++i) list += (i ? ", F" : "F") + std::to_string(i) + " L";
    EXPECT_THROW(parseFieldList(list), kvd::tables::TableError);
    // Cutting at the last comma drops ", F255 L" and leaves F0 to F254, which is exactly 255
    // fields.
    list = list.substr(0, list.rfind(','));
    EXPECT_EQ(parseFieldList(list).size(), 255u);
}

}  // namespace
