// The key sorter's runs on its temporary file, front-coded: an entry keeps only the key bytes
// that differ from the entry before it, without the key's trailing blanks. File-log names share
// long heads and end in blanks, so a run takes well under half its entries' bytes, written once
// and read back once.
//
// An entry (key, then record number) as written; a run's first entry shares nothing:
//   OFFSET | SIZE | MEANING
//        0 | 1    | shared: leading key bytes equal to the previous entry's (<= 255)
//        1 | 1    | blanks: trailing key bytes that are 0x20 and not written (<= 255)
//        2 | n    | the key's bytes between them: n = keyLength - shared - blanks
//    2 + n | 4    | the record number, big-endian
#pragma once

#include <cstdint>
#include <vector>

#include "cdx/SortedSource.h"

namespace kvd::tables::io {
class File;
}

namespace kvd::tables::cdx {

// Appends one run's entries, in order, at the file's offset start, in large writes.
class RunWriter {
public:
    RunWriter(io::File& file, uint64_t start, uint16_t keyLength);
    // entry: the key, then the record number big-endian. previous: the entry added last, kept
    // readable by the caller; nullptr for the run's first.
    void add(const uint8_t* entry, const uint8_t* previous);
    // Writes what is left; returns the run's end offset.
    uint64_t finish();

private:
    void flush();

    io::File& m_file;
    uint64_t m_end;
    uint16_t m_keyLength;
    std::vector<uint8_t> m_out;
    size_t m_used = 0;
};

// One run read back in blocks and decoded an entry at a time. Entries cross block boundaries.
class RunReader final : public SortedSource {
public:
    static constexpr size_t kReadAheadBytes = size_t(64) << 10;

    // file must outlive the reader.
    RunReader(const io::File& file, uint64_t start, uint64_t end, uint16_t keyLength);
    // Reads its first block at the first call and releases its buffer at the end.
    bool advance() override;

private:
    void fill();
    uint64_t prefixAfter(const uint8_t* middle, size_t shared, size_t middleBytes) const;

    const io::File& m_file;
    uint64_t m_next;  // file offset of the first byte not yet buffered
    uint64_t m_end;
    uint16_t m_keyLength;
    std::vector<uint8_t> m_buffer;
    size_t m_at = 0;  // first byte not yet decoded
    size_t m_held = 0;
    std::vector<uint8_t> m_decoded;  // the current entry
};

}  // namespace kvd::tables::cdx
