// The integer codecs of on-disk structures, against hand-written bytes and round trips.
#include <gtest/gtest.h>

#include "io/ByteCodec.h"

using namespace kvd::tables::io;

namespace {

TEST(ByteCodec, ReadsHandWrittenBytes) {
    const uint8_t bytes[] = {0x88, 0x01, 0xA2, 0x00, 0xFF};
    EXPECT_EQ(readLe16(bytes), 0x0188);  // a header length of 392
    EXPECT_EQ(readLe32(bytes), 0x00A20188u);
    EXPECT_EQ(readBe32(bytes), 0x8801A200u);
    EXPECT_EQ(readLe32(bytes + 1), 0xFF00A201u);  // top byte set: no sign extension
}

TEST(ByteCodec, WritesRoundTripAtTheEdges) {
    for (uint32_t v : {0u, 1u, 0x7FFFFFFEu, 0x80000000u, 0xFFFFFFFFu, 0x01020304u}) {
        uint8_t le[4], be[4];
        writeLe32(le, v);
        writeBe32(be, v);
        EXPECT_EQ(readLe32(le), v);
        EXPECT_EQ(readBe32(be), v);
        EXPECT_EQ(le[0], be[3]);
    }
    uint8_t two[2];
    writeLe16(two, 0xBEEF);
    EXPECT_EQ(two[0], 0xEF);
    EXPECT_EQ(readLe16(two), 0xBEEF);
}

}  // namespace
