// Code pages of character fields: every byte round-trips, known letters land on their bytes,
// and text a code page cannot hold is refused.
#include <gtest/gtest.h>

#include "CodePage.h"

using kvd::tables::CodePage;

namespace {

class EveryCodePage : public ::testing::TestWithParam<int> {};

TEST_P(EveryCodePage, EveryByteRoundTrips) {
    const auto cp = CodePage::fromNumber(GetParam());
    ASSERT_TRUE(cp);
    std::string all;
    // Bytes 1 to 255, leaving out NUL. One string holds them all, so two bytes decoding to the
    // same character would also break the round trip.
    for (int b = 1; b < 256; ++b) all.push_back(char(b));
    EXPECT_EQ(cp->encode(cp->decode(all)), all);
}

TEST_P(EveryCodePage, RefusesWhatItCannotHoldAndBrokenUtf8) {
    const auto cp = CodePage::fromNumber(GetParam());
    ASSERT_TRUE(cp);
    // Code page 1252 has the euro sign, so there only the last character can cause the refusal:
    // one character that does not fit refuses the whole text.
    EXPECT_FALSE(cp->encode("\xE2\x82\xAC\xE2\x82\xAC\xF0\x9F\x98\x80"));  // emoji
    EXPECT_FALSE(cp->encode("abc\xC3"));                                   // cut sequence
    EXPECT_FALSE(cp->encode("\xC0\x80"));                                  // overlong NUL
    EXPECT_FALSE(cp->encode("\xED\xA0\x80"));                              // surrogate
    EXPECT_EQ(cp->encode("plain ASCII"), "plain ASCII");
}

INSTANTIATE_TEST_SUITE_P(Supported, EveryCodePage, ::testing::Values(437, 850, 1252));

// One entry of a code page chart, checked in both directions.
struct Letter {
    int codePage;
    const char* utf8;
    unsigned char byte;
};

class KnownLetters : public ::testing::TestWithParam<Letter> {};

TEST_P(KnownLetters, MapToTheirByte) {
    const auto cp = CodePage::fromNumber(GetParam().codePage);
    const std::string byte(1, char(GetParam().byte));
    EXPECT_EQ(cp->encode(GetParam().utf8), byte);
    EXPECT_EQ(cp->decode(byte), GetParam().utf8);
}

// The same letter é is 0x82 in 437 and 850 but 0xE9 in 1252, so a mix-up with 1252 shows. Ø at
// 0x9D tells 850 from 437, which has the yen sign there.
INSTANTIATE_TEST_SUITE_P(
    Charts, KnownLetters,
    ::testing::Values(Letter{437, "\xC3\xA9", 0x82}, Letter{437, "\xE2\x95\x90", 0xCD},
                      Letter{850, "\xC3\xA9", 0x82}, Letter{850, "\xC3\x98", 0x9D},
                      Letter{1252, "\xC3\xA9", 0xE9}, Letter{1252, "\xE2\x82\xAC", 0x80},
                      Letter{1252, "\xC3\x9F", 0xDF}));

// Several marks can lead to one code page: 0x00 and 0x01 to 437, 0x03 and 0x57 to 1252. The way
// back from number to mark is checked on 850, which has a single mark here.
TEST(CodePageMark, UnmarkedReadsAs437AndUnknownMarksAreRefused) {
    EXPECT_EQ(CodePage::fromMark(0x00)->number(), 437);
    EXPECT_EQ(CodePage::fromMark(0x01)->number(), 437);
    EXPECT_EQ(CodePage::fromMark(0x02)->number(), 850);
    EXPECT_EQ(CodePage::fromMark(0x03)->number(), 1252);
    EXPECT_EQ(CodePage::fromMark(0x57)->number(), 1252);
    EXPECT_FALSE(CodePage::fromMark(0xC9));  // 1251, not translated here
    EXPECT_EQ(CodePage::fromNumber(850)->mark(), 0x02);
}

// The same text goes to both code pages, so the refusal by 437 can only come from the euro sign
// and not from the digit or the space.
TEST(CodePageText, EuroIsNotIn437) {
    EXPECT_FALSE(CodePage::fromNumber(437)->encode("5 \xE2\x82\xAC"));
    EXPECT_TRUE(CodePage::fromNumber(1252)->encode("5 \xE2\x82\xAC"));
}

}  // namespace
