// The journal of a group of writes, a file beside the table (FILELOG.JNL for FILELOG.DBF): what
// the next open needs to finish or settle a group that stopped half way. Other programs never
// read it. It is empty between groups; a frame that is cut short or fails its check ends it.
//   OFFSET | SIZE | MEANING (one frame; integers little-endian)
//   0      | 1    | kind: 'G' group begun, 'E' record edited, 'P' index bytes, 'S' index sealed
//   1      | 4    | payload length n
//   5      | n    | payload
//   5 + n  | 4    | CRC-32 of bytes 0 .. 5 + n
// G: the table's record count when the group began (LE32), then the boot's id (records past the
//    count lack keys, and after a restart they may be torn: they were never flushed).
// R: the records the table holds on disk, flushed (LE32), written just before the S frame.
// E: record number (LE32), then the record as it was before the edit (its old keys).
// P: offset in the index file (LE32), then the bytes to write there.
// S: the index's change counter before the update (LE32); the P frames before it are whole.
// The index is written only after its S frame is on disk, so it is either untouched or, with
// the journal, finished by writing its P frames again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/File.h"

namespace kvd::tables {

class Journal {
public:
    struct Edit {
        uint32_t recno;
        std::string original;
    };
    struct Bytes {
        uint32_t offset;    // in the index file
        uint64_t position;  // of the bytes in the journal
        uint32_t length;
    };
    struct Contents {
        bool group = false;
        uint32_t count = 0;     // the G frame's record count
        bool sameBoot = false;  // the group began since the machine last started
        uint32_t durable = 0;   // the R frame's count, 0 without one
        std::vector<Edit> edits;
        bool sealed = false;
        uint32_t counterBefore = 0;
        std::vector<Bytes> bytes;  // the sealed P frames, in order
        uint64_t groupEnd = 0;     // where the G and E frames end
    };

    // path: the journal's file, opened (or made like likePath) only when first written.
    Journal(io::FileOpener& files, std::string path, std::string likePath);
    // A journal in memory, for an index that has no folder of its own (tests).
    explicit Journal(std::unique_ptr<io::File> file);
    ~Journal();

    const std::string& path() const { return m_path; }
    // Nothing to settle: no file, or an empty one.
    bool empty() const;
    Contents read() const;

    // The group's part: G once, E for each edit; each flushed before it returns.
    bool groupBegun() const { return m_groupEnd > 0; }
    void beginGroup(uint32_t count);
    void noteEdit(uint32_t recno, std::string_view original);
    // The records on disk after the table's flush; goes to disk with the seal.
    void noteDurable(uint32_t count);
    // After read(): the journal keeps its group part and drops the rest.
    void keepGroupPart(const Contents& contents);

    // The index's part: P frames, then seal (S, flushed).
    // Where the bytes lie in the journal, for readBytes until the journal is emptied.
    Bytes addBytes(uint32_t offset, const uint8_t* bytes, size_t n);
    void seal(uint32_t counterBefore);
    // What read() would find of the index's part just sealed, from what this journal wrote.
    Contents sealedIndexPart(uint32_t counterBefore) const;
    void readBytes(const Bytes& bytes, uint8_t* out) const;
    // Where the index's part last wrote length bytes for offset, all in one P frame; false when
    // no frame holds them whole.
    bool findIndexBytes(uint32_t offset, uint32_t length, Bytes& found) const;
    // Drops the index's part (a rolled-back or applied update); keeps the group's.
    void dropIndexPart();
    // Empty again: the group is done (see the .cpp on why unflushed).
    void clear();

private:
    io::File& file() const;
    void frame(char kind, uint32_t word, const void* bytes, size_t n);
    void flushBuffer();
    void sync();

    io::FileOpener* m_files = nullptr;
    std::string m_path;
    std::string m_likePath;
    mutable std::unique_ptr<io::File> m_file;
    uint64_t m_groupEnd = 0;          // 0: no group part
    mutable uint64_t m_end = 0;       // bytes in the file, m_buffer not included
    std::string m_buffer;             // frames not yet written
    std::vector<Bytes> m_indexBytes;  // the P frames of the index's part, in order
};

// TABLE.DBF -> TABLE.JNL, in the table's letter case.
std::string journalPathFor(const std::string& tablePath);

}  // namespace kvd::tables
