// Byte layout of a FoxPro compound index (.CDX): 512-byte pages addressed by byte offset, one
// 1024-byte header per tree (the tag directory's at 0, each tag's elsewhere). Integers are
// little-endian except the change counter and the record/child numbers of interior nodes (BE).
//
// Header (1024 bytes)
// OFFSET | SIZE | MEANING
// 0      | 4    | byte offset of the root node
// 4      | 4    | head of the free-page list (file header only; 0 or 0xFFFFFFFF = empty)
// 8      | 4    | change counter, BE (file header only)
// 12     | 2    | key length
// 14     | 1    | options (kOpt*)
// 15     | 1    | signature, 0x01
// 16     | 478  | reserved or writer-specific; written as zeros
// 494    | 8    | collation name, NUL padded; all zeros = MACHINE
// 502    | 2    | 0 ascending, 1 descending
// 504    | 2    | position of the FOR expression in the pool
// 506    | 2    | FOR expression length including its NUL
// 508    | 2    | position of the key expression in the pool
// 510    | 2    | key expression length including its NUL
// 512    | 512  | expression pool
//
// Node start (every node)
// OFFSET | SIZE | MEANING
// 0      | 2    | attribute bits: kAttrRoot, kAttrLeaf (others ignored)
// 2      | 2    | number of keys
// 4      | 4    | left sibling, kNoPage = none
// 8      | 4    | right sibling, kNoPage = none
//
// Interior node: from 12, entries of keyLen key bytes + recno (BE) + child offset (BE).
//
// Leaf node
// OFFSET | SIZE | MEANING
// 12     | 2    | free bytes in the 488-byte area
// 14     | 4    | record number mask
// 18     | 1    | duplicate count mask
// 19     | 1    | trailing count mask
// 20     | 1    | R, bits of the record number
// 21     | 1    | D, bits of the duplicate count
// 22     | 1    | T, bits of the trailing count
// 23     | 1    | N, bytes per entry (R + D + T = 8N)
// 24     | 488  | entries (N bytes LE each) upwards; stored key bytes downwards from 512
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvd::tables::cdx::layout {

constexpr uint32_t kPageSize = 512;
constexpr uint32_t kHeaderSize = 1024;
constexpr uint32_t kNoPage = 0xFFFFFFFF;
constexpr uint32_t kDirectoryHeader = 0;
constexpr uint64_t kLockOffset = 0x7FFFFFFE;

constexpr size_t kHdrRoot = 0;
constexpr size_t kHdrFreeHead = 4;
constexpr size_t kHdrCounter = 8;
constexpr size_t kHdrKeyLength = 12;
constexpr size_t kHdrOptions = 14;
constexpr size_t kHdrSignature = 15;
constexpr size_t kHdrCollation = 494;
constexpr size_t kCollationSize = 8;
constexpr size_t kHdrDescending = 502;
constexpr size_t kHdrForPos = 504;
constexpr size_t kHdrForLen = 506;
constexpr size_t kHdrKeyPos = 508;
constexpr size_t kHdrKeyExprLen = 510;
constexpr size_t kHdrPool = 512;
constexpr size_t kPoolSize = 512;

constexpr uint8_t kSignature = 0x01;
constexpr uint8_t kOptUnique = 0x01;
constexpr uint8_t kOptCandidate = 0x04;
constexpr uint8_t kOptFor = 0x08;
constexpr uint8_t kOptCompact = 0x20;
constexpr uint8_t kOptCompound = 0x40;
constexpr uint8_t kOptStructural = 0x80;
constexpr uint8_t kDirectoryOptions = kOptStructural | kOptCompound | kOptCompact;  // 0xE0
constexpr uint8_t kTagOptions = kOptCompound | kOptCompact;                         // 0x60
constexpr uint16_t kDirectoryKeyLength = 10;
constexpr uint16_t kMaxKeyLength = 240;
constexpr uint8_t kBlank = 0x20;

constexpr size_t kNodeAttribute = 0;
constexpr size_t kNodeCount = 2;
constexpr size_t kNodeLeft = 4;
constexpr size_t kNodeRight = 8;
constexpr uint16_t kAttrRoot = 0x01;
constexpr uint16_t kAttrLeaf = 0x02;

constexpr size_t kInteriorEntries = 12;
constexpr size_t kInteriorArea = kPageSize - kInteriorEntries;  // 500

constexpr size_t kLeafFree = 12;
constexpr size_t kLeafRecMask = 14;
constexpr size_t kLeafDupMask = 18;
constexpr size_t kLeafTrailMask = 19;
constexpr size_t kLeafRecBits = 20;
constexpr size_t kLeafDupBits = 21;
constexpr size_t kLeafTrailBits = 22;
constexpr size_t kLeafEntryBytes = 23;
constexpr size_t kLeafEntries = 24;
constexpr size_t kLeafArea = kPageSize - kLeafEntries;  // 488

// A free-list link (file header 4-7, or a free page's first 4 bytes) that ends the list.
constexpr bool isFreeListEnd(uint32_t link) {
    return link == 0 || link == kNoPage;
}

// Entries per interior node for a key length.
constexpr size_t interiorCapacity(uint16_t keyLength) {
    return kInteriorArea / (keyLength + 8u);
}

}  // namespace kvd::tables::cdx::layout
