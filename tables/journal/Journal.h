// The journal of a group of writes, a file beside the table (FILELOG.JNL for FILELOG.DBF): what
// the next open needs to finish or settle a group that stopped half way. Other programs never
// read it. Between groups it holds only its header and a K frame. A frame that is cut short,
// fails its check or carries another salt ends it.
//   OFFSET | SIZE | MEANING (one frame; integers little-endian)
//   0      | 1    | kind: 'H' header, 'K' keyed, 'G' group begun, 'E' record edited, 'R' records
//          |      | on disk, 'P' index pages, 'S' index sealed
//   1      | 4    | payload length n
//   5      | 4    | salt: the header's, repeated by every frame of the journal
//   9      | n    | payload
//   9 + n  | 4    | CRC-32 of bytes 0 .. 9 + n
// H: version (LE32), then the text "KVDJ", the table's and the index's file names and the
//    table's structure (header and record length, fields), one a line: what the journal belongs
//    to. A journal that names anything else is set aside, never replayed.
// K: every record up to this count (LE32) had its keys when our last group ended.
// G: the table's record count when the group began (LE32): records past it may lack keys.
// E: record number (LE32), then the record as it was before the edit (its old keys), then as
//    the edit writes it (both the record's length).
// R: the records the table holds on disk, flushed (LE32), written just before the P frames.
// P: offset of a run of whole pages (LE32), their number m (LE32), for each the CRC-32 of the
//    page as the index held it before the update (LE32; 0 for a page past its old end) and its
//    role (1 byte, PageRole), then the m pages as the update leaves them.
// S: the index's size before and after the update (LE32 each); the P frames before it are whole.
// The index's pages that anything points at are written only after the S frame is on disk (new
// pages past its old end, which nothing points at yet, go first). A sealed update is written
// again only onto pages that each hold the bytes from before it or its own bytes: anything else
// means another program wrote since, and nothing is written (see IndexFile::applyJournal).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/File.h"

namespace kvd::tables {

// Where a page stands in the tree, which orders the writes of an update so that a program
// walking the index meanwhile meets the old tree or a walkable new one: pages nobody points at
// yet first, then leaves, interior nodes, roots and tag headers, then pages leaving the tree
// for the free list, and the file's header (free-list head, counter) last.
enum class PageRole : uint8_t { Unlinked = 0, Leaf, Interior, Root, TagHeader, Freed, FileHeader };

class Journal {
public:
    struct Edit {
        uint32_t recno;
        std::string original;  // as it was before the edit (its old keys)
        std::string after;     // as the edit writes it
    };
    struct Bytes {
        uint32_t offset;    // in the index file
        uint64_t position;  // of the bytes in the journal
        uint32_t length;
    };
    struct PageImage {
        uint32_t offset;
        uint64_t position;  // of its 512 bytes in the journal
        uint32_t crcBefore;
        PageRole role;
    };
    struct Contents {
        // Not empty, but not this table's journal (or not one at all): why, for a line.
        std::string foreign;
        bool keyedKnown = false;  // a K frame: records up to keyed had their keys
        uint32_t keyed = 0;
        bool group = false;
        uint32_t count = 0;  // the G frame's record count
        bool durableKnown = false;
        uint32_t durable = 0;  // the R frame's count
        std::vector<Edit> edits;
        bool sealed = false;
        uint32_t sizeBefore = 0, sizeAfter = 0;  // of the index, the S frame's
        std::vector<PageImage> pages;            // the sealed P frames' pages, in order
        uint64_t groupEnd = 0;                   // where the G and E frames end
    };

    // path: the journal's file, opened (or made like likePath) only when first written.
    Journal(io::FileOpener& files, std::string path, std::string likePath);
    // A journal in memory, for an index that has no folder of its own (tests).
    explicit Journal(std::unique_ptr<io::File> file);
    ~Journal();

    const std::string& path() const { return m_path; }
    std::string fileName() const;
    // What the journal belongs to: the table's and index's names and the table's structure.
    // Set before the first read or write; a journal that says otherwise is set aside.
    void setOwner(std::string owner) { m_owner = std::move(owner); }
    // Nothing to settle: no file, an empty one, or only a K frame whose count stands.
    bool empty() const;
    // Why the next group could not write the journal (it cannot be opened for writing, or it
    // is missing and its folder refuses a new file); empty when it can.
    std::string writeFault() const;
    Contents read() const;

    // The group's part: H and G once, E for each edit; each flushed before it returns.
    bool groupBegun() const { return m_groupEnd > 0; }
    void beginGroup(uint32_t count);
    // Kept in memory until flushEdits: the edits of a group reach the disk in one flush, before
    // any of their records is written.
    void noteEdit(uint32_t recno, std::string_view original, std::string_view after);
    void flushEdits();
    // The records on disk after the table's flush; goes to disk with the seal.
    void noteDurable(uint32_t count);
    // The R frame noted since the group began is on disk (a flush came after it).
    bool durableSealed() const { return m_durableAt > 0 && m_durableAt <= m_syncedEnd; }
    // After read(): the journal keeps its group part (when it is ours) and drops the rest.
    void keepGroupPart(const Contents& contents);

    // The index's part: P frames, then seal (S, flushed).
    // Where the bytes lie in the journal, for readBytes until the journal is emptied.
    Bytes addPages(uint32_t offset, const uint8_t* pages, size_t bytes, const uint32_t* crcBefore,
                   const PageRole* roles);
    void seal(uint32_t sizeBefore, uint32_t sizeAfter);
    // What read() would find of the index's part just sealed, from what this journal wrote.
    const Contents& sealedIndexPart() const { return m_sealed; }
    void readBytes(const Bytes& bytes, uint8_t* out) const;
    // Where the index's part last wrote the page at offset; false when no frame holds it.
    bool findIndexPage(uint32_t offset, Bytes& found) const;
    // Drops the index's part (a rolled-back or applied update); keeps the group's.
    void dropIndexPart();
    // The group is done: the journal holds its header and K (keyed), flushed.
    void finish(uint32_t keyed);

private:
    io::File& file() const;
    io::File* openIfPresent() const;
    void frame(char kind, uint32_t word, std::initializer_list<std::string_view> parts);
    void writeHeader();
    void flushBuffer();
    void sync();

    io::FileOpener* m_files = nullptr;
    std::string m_path;
    std::string m_likePath;
    std::string m_owner;
    mutable std::unique_ptr<io::File> m_file;
    mutable bool m_readOnly = false;  // opened for reading only: this user cannot write it
    uint32_t m_salt = 0;
    uint64_t m_groupEnd = 0;     // 0: no group part
    uint64_t m_durableAt = 0;    // where the group's R frame ends, 0 before it
    uint64_t m_syncedEnd = 0;    // how much of the file the last flush covered
    mutable uint64_t m_end = 0;  // bytes in the file, m_buffer not included
    std::string m_buffer;        // frames not yet written
    Contents m_sealed;           // the index's part, as written
    std::vector<Bytes> m_runs;   // the P frames' pages, in order
};

// TABLE.DBF -> TABLE.JNL, in the table's letter case.
std::string journalPathFor(const std::string& tablePath);

// CRC-32 (the zlib polynomial).
uint32_t crc32Of(const uint8_t* bytes, size_t n, uint32_t crc = 0);

}  // namespace kvd::tables
