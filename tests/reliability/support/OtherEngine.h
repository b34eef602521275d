// Another xBase engine, for tests: how a second program on Linux would write FILELOG.DBF and
// its tag FILENAME in FILELOG.CDX, written from the file layouts alone and sharing no code
// with our engine (only the C++ library and POSIX calls). Our engine must read what it writes,
// and it must read what ours writes.
//
// Share::Shared opens both files with flock(LOCK_SH) and a shared classic fcntl lock on the
// open marker (byte 0x7FFFFFFF), then takes the FoxPro locks as classic fcntl locks: the header
// byte 0x7FFFFFFE of the table for an append, the byte 0x7FFFFFFE - n for an edit of record n,
// the byte 0x7FFFFFFE of the index around each index update, which moves the change counter
// (big-endian, index header offset 8) by one. Share::Exclusive takes flock(LOCK_EX) on both
// files and no byte lock, and never moves the counter.
//
// Index updates edit leaves in place when the entry fits, split a full leaf into a page from
// the free list (or the end of the file) and update the parent. Interior nodes split the same
// way, and a split root gets a new root above it: every shape of the tree is supported. An
// emptied leaf is unlinked and put on the free list. Only a tag FILENAME with MACHINE
// collation on a character field is handled; anything else throws
// std::runtime_error("other engine: ... not supported"). Every failure throws
// std::runtime_error with a message that begins "other engine: ".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kvd::testing::other {

enum class Share { Shared, Exclusive };

// Rewrites record recno's FILENAME and moves its key in the tag: the old (key, recno) out,
// the new one in. The same key leaves the index (and the counter) alone.
void rename(const std::filesystem::path& dir, uint32_t recno, const std::string& newName,
            Share share);

// Appends a record (DATE 20050307, FILENAME name, FILCREATED checkOf(name), COPIED Yes) at the
// end of the file as its size counts it, then sets the header count, then inserts its key.
// stopAfterWrites >= 0: the engine stops after that many pwrite calls and closes its files
// (1: the record only; 2: record and count, no key; more: part of the index update).
// Returns the new record number. habits: how this engine differs from others of its kind.
struct AppendHabits {
    bool recordLock = true;                       // some append under the header lock alone
    std::chrono::microseconds pauseBeforeKey{0};  // between its count and its index lock
};
uint32_t append(const std::filesystem::path& dir, const std::string& name, Share share,
                int stopAfterWrites = -1, AppendHabits habits = {});

// REINDEX: with both files exclusive, FILELOG.CDX is cut to nothing and written again from the
// records (directory, tag FILENAME, a packed tree), its change counter 0.
void reindex(const std::filesystem::path& dir);

// Its own check: a walk of the tag from the root (order, sibling links, child pointers, the
// largest key of each child in its parent) and every record's key there exactly once. One
// line per problem; empty when sound.
std::vector<std::string> check(const std::filesystem::path& dir);

// The change counter as the index file holds it.
uint32_t counter(const std::filesystem::path& dir);

}  // namespace kvd::testing::other
