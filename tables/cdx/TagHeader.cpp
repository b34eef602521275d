/*
 * Converts between the raw header block of a tree and its TagHeader form. Decoding takes the fixed
 * fields, checks the key length and the expression positions, and only then copies the two
 * expressions out of the pool. Encoding writes a narrower form than decoding accepts: it reads
 * back as ascending, with MACHINE collation and no FOR condition.
 */
#include "cdx/TagHeader.h"

#include <cstring>

#include "cdx/PageError.h"
#include "io/ByteCodec.h"

namespace kvd::tables::cdx {

using namespace layout;

namespace {

// The text ends at the first NUL or after length bytes, whichever comes first, so a stored length
// may count the terminator or not. The caller has already checked that the range lies inside the
// pool.
std::string poolText(const HeaderBlock& block, size_t pos, size_t length) {
    const char* start = reinterpret_cast<const char*>(block.data() + kHdrPool + pos);
    return std::string(start, strnlen(start, length));
}

}  // namespace

TagHeader decodeTagHeader(const HeaderBlock& block, uint32_t offset, const std::string& path) {
    TagHeader h;
    h.root = io::readLe32(block.data() + kHdrRoot);
    h.keyLength = io::readLe16(block.data() + kHdrKeyLength);
    h.options = block[kHdrOptions];
    h.descending = io::readLe16(block.data() + kHdrDescending) != 0;
    if (h.keyLength == 0 || h.keyLength > kMaxKeyLength)
        throwDamaged(path, offset, "key length " + std::to_string(h.keyLength) + " out of range");
    for (size_t i = 0; i < kCollationSize; ++i) {
        const uint8_t c = block[kHdrCollation + i];
        if (c != 0) {
            h.machineCollation = false;
            h.collation.push_back(char(c));
        }
    }
    const size_t forPos = io::readLe16(block.data() + kHdrForPos);
    const size_t forLen = io::readLe16(block.data() + kHdrForLen);
    const size_t keyPos = io::readLe16(block.data() + kHdrKeyPos);
    const size_t keyLen = io::readLe16(block.data() + kHdrKeyExprLen);
    // The 16-bit values were widened to size_t, so the sums cannot wrap: 65535 + 2 gives 65537 and
    // is rejected, not taken for 1.
    if (keyPos + keyLen > kPoolSize || forPos + forLen > kPoolSize)
        throwDamaged(path, offset, "expression position outside the expression pool");
    h.keyExpression = poolText(block, keyPos, keyLen);
    h.forExpression = poolText(block, forPos, forLen);
    return h;
}

HeaderBlock encodeTagHeader(uint32_t root, uint16_t keyLength, uint8_t options,
                            const std::string& keyExpression) {
    // Zero filling also supplies the NUL after each expression, since only the characters are
    // copied in below. For the key expression NAME the key part is position 0, length 5, and the
    // empty FOR part is position 5, length 1.
    HeaderBlock block{};
    const size_t exprLen = keyExpression.size() + 1;  // with its NUL
    io::writeLe32(block.data() + kHdrRoot, root);
    io::writeLe16(block.data() + kHdrKeyLength, keyLength);
    block[kHdrOptions] = options;
    block[kHdrSignature] = kSignature;
    io::writeLe16(block.data() + kHdrForPos, uint16_t(exprLen));
    io::writeLe16(block.data() + kHdrForLen, 1);
    io::writeLe16(block.data() + kHdrKeyPos, 0);
    io::writeLe16(block.data() + kHdrKeyExprLen, uint16_t(exprLen));
    std::memcpy(block.data() + kHdrPool, keyExpression.data(), keyExpression.size());
    return block;
}

}  // namespace kvd::tables::cdx
