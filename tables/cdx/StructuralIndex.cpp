// The compound index façade: every call takes the index lock, reads the tag directory and the
// pages it needs afresh, and for updates writes the free list and change counter back.
#include "cdx/StructuralIndex.h"

#include <algorithm>
#include <optional>
#include <set>
#include <thread>

#include "FileLocks.h"
#include "PathText.h"
#include "TableError.h"
#include "cdx/BTree.h"
#include "cdx/FreeList.h"
#include "cdx/IndexFile.h"
#include "cdx/KeyCoverage.h"
#include "cdx/KeySorter.h"
#include "cdx/PageMove.h"
#include "cdx/PageSet.h"
#include "cdx/TagDirectory.h"
#include "cdx/TreeBuilder.h"
#include "cdx/TreeChecker.h"
#include "cdx/TreeWalk.h"
#include "io/File.h"

namespace kvd::tables::cdx {

using namespace layout;

namespace {

// What the trees and headers of the file occupy, as far as they can be walked.
struct PagesInUse {
    PageSet all;  // tree pages and every 512-byte half of each header

    void addHeader(uint32_t offset) {
        all.insert(offset);
        all.insert(offset + kPageSize);
    }
    void addTree(const IndexFile& file, uint32_t root, const TreeShape& shape) {
        PageSet pages;
        try {
            pages = treePages(file, root, shape);
        } catch (const TableError&) {
            return;  // too damaged to walk: its pages stay unreferenced
        }
        pages.forEachDescending([&](uint32_t page) { all.insert(page); });
    }
};

}  // namespace

struct StructuralIndex::Impl {
    Impl(std::unique_ptr<io::File> f, std::vector<FieldInfo> fs, bool ro,
         std::unique_ptr<Journal> j)
        : file(std::move(f)), fields(std::move(fs)), readOnly(ro), journal(std::move(j)) {
        if (journal) file.setJournal(*journal);
    }

    IndexFile file;
    std::vector<FieldInfo> fields;
    bool readOnly;
    std::unique_ptr<Journal> journal;  // beside the file; none: the file's own, in memory

    // Re-read only when the file's cached pages moved on (another program's update, our write).
    std::vector<Tag> tagCache;
    // All ones stands for "not loaded yet", so the first loadTags() reads the directory.
    uint64_t tagGeneration = ~uint64_t(0);
    // Returns a reference into the cache, which a later reload overwrites; methods that change
    // pages while they still need the list take a copy. If the load throws, tagGeneration keeps
    // its old value and the next call tries again.
    const std::vector<Tag>& loadTags() {
        if (tagGeneration != file.generation()) {
            tagCache = directory::load(file, fields);
            tagGeneration = file.generation();
        }
        return tagCache;
    }
    // A batch: one exclusive lock and one update across many appends.
    std::unique_ptr<IndexUpdate> batch;
    // Null while a batch is open, so callers commit only what they got here. Without a batch, an
    // exception destroys the uncommitted update and rolls back that one change; within a batch,
    // the update stays open until endBatch() or cancelBatch().
    std::unique_ptr<IndexUpdate> updateUnlessBatched() {
        return batch ? nullptr : std::make_unique<IndexUpdate>(file);
    }

    // Names match without regard to ASCII case, so "custno" finds "CUSTNO". The result points into
    // tags and lives no longer than that list.
    const Tag& findTag(const std::vector<Tag>& tags, std::string_view name) const {
        const std::string wanted = paths::asciiLower(name);
        for (const auto& tag : tags)
            if (paths::asciiLower(tag.info.name) == wanted) return tag;
        throw IndexError(file.path() + ": the index has no tag " + std::string(name));
    }

    // A single tag with a refusal blocks changes to the whole index, because the other tags would
    // move on without it. Lookups do not ask this.
    void refuseIfNotUpdatable(const std::vector<Tag>& tags) const {
        if (readOnly) throw TableError(file.path() + ": the index is open for reading only");
        for (const auto& tag : tags)
            if (!tag.refusal.empty())
                throw TableError(file.path() + ": tag " + tag.info.name + ": " + tag.refusal +
                                 "; the table cannot be changed without making the index stale");
    }

    // The tree starts from the root recorded in the tag. When an insert moves the root,
    // tree.root() tells the new one but the tag given here does not change.
    BTree treeOf(const Tag& tag) {
        return BTree(file, tag.headerOffset, tag.header.root, tag.shape);
    }

    // The records' keys, read in blocks and sorted in bounded memory.
    std::unique_ptr<KeySorter> sortedKeys(const KeyExpression& key,
                                          const RecordSource& records) const {
        auto keys = std::make_unique<KeySorter>(uint16_t(key.length()), file.directory());
        keys->expect(records.count());
        records.forEach(
            [&](uint32_t r, std::string_view record) { keys->add(key.keyView(record, r), r); });
        keys->sort();
        return keys;
    }

    // Headers go in before any tree, as addTree relies on that order. A directory header that
    // cannot be read leaves out only the directory's own tree; the trees of the given tags are
    // still added.
    PagesInUse pagesInUse(const std::vector<Tag>& tags) {
        PagesInUse used;
        used.addHeader(kDirectoryHeader);
        for (const auto& tag : tags) used.addHeader(tag.headerOffset);
        try {
            const TagHeader dir = directory::readHeader(file);
            used.addTree(file, dir.root, directory::directoryShape(dir));
        } catch (const TableError&) {
        }
        for (const auto& tag : tags) used.addTree(file, tag.header.root, tag.shape);
        return used;
    }

    // None means a sound list. An exception becomes the problem's text, so that check() can report
    // it beside the others instead of ending early.
    std::optional<std::string> freeListProblem(const std::vector<Tag>& tags) {
        try {
            return freeListFault(file, pagesInUse(tags).all);
        } catch (const TableError& e) {
            return std::string(e.what());
        }
    }

    // Tags as the rebuild needs them; a directory or tag header it cannot read leaves nothing
    // to rebuild from, which the caller answers by creating the file afresh.
    std::vector<Tag> tagsToRebuild() {
        try {
            return loadTags();
        } catch (const TableError& e) {
            throw IndexError(file.path() + ": the index cannot be rebuilt from its own tag list (" +
                             e.what() + ")");
        }
    }

    // The records' keys are sorted first, so that the tree's entries are compared with them
    // as the structural walk meets them; their problems count only for a sound tree.
    void checkTag(const Tag& tag, const RecordSource& records, std::vector<std::string>& problems) {
        const std::string label = file.path() + ": tag " + tag.info.name;
        if (!tag.refusal.empty()) {
            problems.push_back(label + ": cannot be verified: " + tag.refusal);
            return;
        }
        // A failure to read or sort the keys is kept in unsorted and not reported yet: the tree's
        // structure can be checked without them, and the text is added only when that check finds
        // nothing.
        std::unique_ptr<KeySorter> keys;
        std::string unsorted;
        try {
            keys = sortedKeys(tag.key, records);
        } catch (const TableError& e) {
            unsorted = e.what();
        }
        std::optional<KeyCoverage> coverage;
        if (keys) coverage.emplace(*keys, label);
        const EntrySink entries = [&](std::string_view key, uint32_t recno) {
            if (coverage) coverage->indexed(key, recno);
        };
        auto structure = checkTree(file, tag.header.root, tag.shape, label, &entries);
        problems.insert(problems.end(), structure.begin(), structure.end());
        if (!structure.empty()) return;
        if (!coverage) {
            problems.push_back(label + ": " + unsorted);
            return;
        }
        // Only after the walk has every entry been passed to indexed(), so finish() cannot come
        // earlier.
        auto lines = coverage->finish();
        problems.insert(problems.end(), lines.begin(), lines.end());
    }

    // Problems of the directory tree; tags filled only when it is sound.
    std::vector<std::string> checkDirectory(std::vector<Tag>& tags) {
        // The directory has no records to be compared with, hence no entry sink. When loadTags()
        // throws, tags stays empty and the message joins the problems, so check() then has no tag
        // to go through.
        std::vector<std::string> problems;
        try {
            const TagHeader dir = directory::readHeader(file);
            problems = checkTree(file, dir.root, directory::directoryShape(dir),
                                 file.path() + ": tag directory", nullptr);
            if (problems.empty()) tags = loadTags();
        } catch (const TableError& e) {
            problems.push_back(e.what());
        }
        return problems;
    }

    // The new tree is complete and in place before the old one's pages are freed, so a crash
    // leaves either tree whole. An old tree too damaged to walk keeps its pages (unreferenced);
    // pages it shares with a header stay where they are. expression: empty keeps the header and
    // changes only its root pointer.
    void replaceTree(const Tag& old, const std::vector<Tag>& tags, const TreeShape& shape,
                     KeySorter& keys, const std::string& expression) {
        PageSet oldPages;
        // Walked with the old shape, since the new one may differ: when a 10-byte key gives way to
        // a 20-byte key, the old pages can still be read only as 10-byte keys. A failed walk
        // leaves the set empty, and then nothing is freed at the end.
        try {
            oldPages = treePages(file, old.header.root, old.shape);
        } catch (const TableError&) {
        }
        for (const uint32_t header : {kDirectoryHeader, kDirectoryHeader + kPageSize})
            oldPages.erase(header);
        for (const auto& tag : tags) {
            oldPages.erase(tag.headerOffset);
            oldPages.erase(tag.headerOffset + kPageSize);
        }
        // The root page is allocated up front, so its offset is known whatever the number of
        // levels. The old pages are still in use at this point, so no page of the new tree can
        // come from them.
        const uint32_t root = file.allocatePage();
        buildTree(file, shape, keys, root);
        if (!expression.empty())
            file.writeHeader(old.headerOffset,
                             encodeTagHeader(root, shape.keyLength, kTagOptions, expression));
        else
            file.writeRoot(old.headerOffset, root);
        file.freePages(oldPages);
    }
};

StructuralIndex::StructuralIndex(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defined here because deleting the Impl needs its complete type.
StructuralIndex::~StructuralIndex() = default;

namespace {

// "data/stock.cdx" gives "stock.cdx"; a path without a slash comes back whole.
std::string fileNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::unique_ptr<StructuralIndex> StructuralIndex::open(const std::string& path,
                                                       std::vector<FieldInfo> fields, bool readOnly,
                                                       bool exclusive) {
    io::FileOpener& files = io::systemFiles();
    auto file = files.open(path, readOnly ? io::OpenMode::ReadOnly : io::OpenMode::ReadWrite);
    return open(std::move(file), std::move(fields), readOnly, exclusive,
                std::make_unique<Journal>(files, journalPathFor(path), path));
}

std::unique_ptr<StructuralIndex> StructuralIndex::open(std::unique_ptr<io::File> file,
                                                       std::vector<FieldInfo> fields, bool readOnly,
                                                       bool exclusive,
                                                       std::unique_ptr<Journal> journal) {
    takeShareMode(*file, fileNameOf(file->path()), exclusive);
    if (file->size() == 0) return nullptr;
    auto impl =
        std::make_unique<Impl>(std::move(file), std::move(fields), readOnly, std::move(journal));
    impl->file.setExclusiveUse(exclusive);
    // With a journal left beside it, the tags are read only once the group of writes that
    // settles it has run: a stopped update may have left them half written.
    if (impl->file.journal().empty()) {
        IndexLock lock(impl->file, io::LockKind::Shared);
        impl->loadTags();
    }
    return std::unique_ptr<StructuralIndex>(new StructuralIndex(std::move(impl)));
}

std::unique_ptr<StructuralIndex> StructuralIndex::create(io::FileOpener& files,
                                                         const std::string& path,
                                                         std::vector<FieldInfo> fields,
                                                         bool exclusive,
                                                         const std::string& likePath) {
    std::unique_ptr<io::File> file;
    try {
        file = files.open(path, io::OpenMode::ReadWrite);
    } catch (const NotFoundError&) {
        file = files.create(path, likePath);
        files.syncFolderOf(path);
    }
    if (file->size() != 0) throw TableError(path + ": cannot create: the file exists");
    return create(std::move(file), std::move(fields), exclusive,
                  std::make_unique<Journal>(files, journalPathFor(path), likePath));
}

std::unique_ptr<StructuralIndex> StructuralIndex::create(const std::string& path,
                                                         std::vector<FieldInfo> fields,
                                                         bool exclusive) {
    return create(io::systemFiles(), path, std::move(fields), exclusive, {});
}

std::unique_ptr<StructuralIndex> StructuralIndex::create(std::unique_ptr<io::File> file,
                                                         std::vector<FieldInfo> fields,
                                                         bool exclusive,
                                                         std::unique_ptr<Journal> journal) {
    takeShareMode(*file, fileNameOf(file->path()), exclusive);
    auto impl =
        std::make_unique<Impl>(std::move(file), std::move(fields), false, std::move(journal));
    impl->file.setExclusiveUse(exclusive);
    {
        // The empty directory is written and synced under the exclusive lock before the index is
        // handed out.
        IndexLock lock(impl->file, io::LockKind::Exclusive);
        directory::writeEmpty(impl->file);
        impl->file.file().sync();
    }
    return std::unique_ptr<StructuralIndex>(new StructuralIndex(std::move(impl)));
}

uint32_t StructuralIndex::changeCounter() const {
    return m_impl->file.readCounter();
}

Journal& StructuralIndex::journal() {
    return m_impl->file.journal();
}

// Applies contents the caller has already read. Unlike the settling done on open, a lock that
// cannot be had is reported to the caller, and settledAtOpen() does not change.
IndexFile::Settled StructuralIndex::finishJournal(const Journal::Contents& contents) {
    IndexLock lock(m_impl->file, io::LockKind::Exclusive);
    return m_impl->file.applyJournal(contents);
}

void StructuralIndex::setLockTimeout(std::chrono::milliseconds timeout) {
    m_impl->file.setLockTimeout(timeout);
}

std::vector<TagInfo> StructuralIndex::tags() const {
    // The infos are copied while the lock is held, because the cached list they come from may be
    // reloaded by the next call.
    IndexLock lock(m_impl->file, io::LockKind::Shared);
    std::vector<TagInfo> infos;
    for (const auto& tag : m_impl->loadTags()) infos.push_back(tag.info);
    return infos;
}

bool StructuralIndex::hasTag(std::string_view name) const {
    const std::string wanted = paths::asciiLower(name);
    for (const auto& info : tags())
        if (paths::asciiLower(info.name) == wanted) return true;
    return false;
}

// The lock ends with this call, so the answer may be outdated by the time of a change; the
// updating methods therefore ask again under their own lock.
void StructuralIndex::requireUpdatable() const {
    IndexLock lock(m_impl->file, io::LockKind::Shared);
    m_impl->refuseIfNotUpdatable(m_impl->loadTags());
}

// A second call while a batch is open does nothing, so batches do not nest and one endBatch() ends
// them. The update becomes the batch only after the tags pass; if they are refused, it is rolled
// back and no batch is left open.
void StructuralIndex::beginBatch() {
    if (m_impl->batch) return;
    auto update = std::make_unique<IndexUpdate>(m_impl->file);
    m_impl->refuseIfNotUpdatable(m_impl->loadTags());
    m_impl->batch = std::move(update);
}

void StructuralIndex::cancelBatch() noexcept {
    m_impl->batch.reset();  // not committed: rolled back
}

void StructuralIndex::endBatch() {
    if (!m_impl->batch) return;
    // Moved out first, so that no batch remains open even when commit() throws.
    auto update = std::move(m_impl->batch);
    update->commit();
}

// Judges by the tag list loaded last, without a lock or a reload. A tag with a refusal counts as
// changed. Both keys are made with record number 0, so only the record bytes can make them differ.
bool StructuralIndex::keysChange(std::string_view oldRecord, std::string_view newRecord) const {
    for (const auto& tag : m_impl->tagCache) {
        if (!tag.refusal.empty() || tag.key.keyOf(oldRecord, 0) != tag.key.keyOf(newRecord, 0))
            return true;
    }
    return false;
}

void StructuralIndex::holdForUpdate() {
    m_impl->file.lock(io::LockKind::Exclusive);
}

void StructuralIndex::releaseHold() noexcept {
    m_impl->file.unlock();
}

uint32_t StructuralIndex::keyCount(std::string_view tagName) const {
    IndexLock lock(m_impl->file, io::LockKind::Shared);
    const Tag& tag = m_impl->findTag(m_impl->loadTags(), tagName);
    return treeKeyCount(m_impl->file, tag.header.root, tag.shape);
}

bool StructuralIndex::recordAppended(uint32_t recno, std::string_view record) {
    const auto update = m_impl->updateUnlessBatched();
    m_impl->refuseIfNotUpdatable(m_impl->loadTags());
    // Inserts change no tag but its root, which the cached list follows, so the next record
    // finds the list still valid though the pages moved on.
    bool added = false;
    for (auto& tag : m_impl->tagCache) {
        BTree tree = m_impl->treeOf(tag);
        added |= tree.insert(tag.key.keyOf(record, recno), recno);
        tag.header.root = tree.root();
    }
    if (update) update->commit();  // writes no tag either
    m_impl->tagGeneration = m_impl->file.generation();
    return added;
}

void StructuralIndex::recordChanged(uint32_t recno, std::string_view oldRecord,
                                    std::string_view newRecord) {
    const auto update = m_impl->updateUnlessBatched();
    // A copy, and the roots moved below are not carried back into the cache; the next loadTags()
    // picks them up from the file when the generation has changed.
    const auto tags = m_impl->loadTags();
    m_impl->refuseIfNotUpdatable(tags);
    for (const auto& tag : tags) {
        const std::string before = tag.key.keyOf(oldRecord, recno);
        const std::string after = tag.key.keyOf(newRecord, recno);
        // A tag whose key stays the same is not touched. Otherwise, for record 7 going from "A" to
        // "B", the entry (A, 7) is removed and (B, 7) inserted through the same BTree object, so
        // the insert starts from whatever root the removal left.
        if (before == after) continue;
        BTree tree = m_impl->treeOf(tag);
        tree.remove(before, recno);
        tree.insert(after, recno);
    }
    if (update) update->commit();
}

namespace {

// The key padded to the key length; none when the part beyond it is not all pad bytes.
std::optional<std::string> searchKey(const Tag& tag, std::string_view key) {
    // With a key length of 5 and blank padding, "AB" is filled up to "AB" and three blanks, and
    // "AB" with five blanks is cut to the same. "ABCDEFG" gives none: no stored key could equal
    // it, and cutting it to "ABCDE" would find wrong records.
    const size_t length = tag.header.keyLength;
    if (key.size() > length &&
        key.find_first_not_of(char(tag.shape.pad), length) != std::string_view::npos)
        return std::nullopt;
    std::string wanted(key.substr(0, std::min(key.size(), length)));
    wanted.resize(length, char(tag.shape.pad));
    return wanted;
}

}  // namespace

std::vector<uint32_t> StructuralIndex::seekAll(std::string_view tagName,
                                               std::string_view key) const {
    // Comes before the call's own lock, because it may release the held lock and let a writer in;
    // pages and tags read before that point could be outdated.
    refreshHold();
    IndexLock lock(m_impl->file, io::LockKind::Shared);
    const auto& tags = m_impl->loadTags();
    const Tag& tag = m_impl->findTag(tags, tagName);
    std::vector<uint32_t> recnos;
    const auto wanted = searchKey(tag, key);
    if (!wanted) return recnos;
    recnos = m_impl->treeOf(tag).recnosOf(*wanted);
    if (tag.info.descending) std::reverse(recnos.begin(), recnos.end());
    return recnos;
}

uint32_t StructuralIndex::seek(std::string_view tagName, std::string_view key) const {
    refreshHold();
    IndexLock lock(m_impl->file, io::LockKind::Shared);
    const auto& tags = m_impl->loadTags();
    const Tag& tag = m_impl->findTag(tags, tagName);
    const auto padded = searchKey(tag, key);
    if (!padded) return 0;
    const auto found = m_impl->treeOf(tag).recnosOf(*padded);
    if (found.empty()) return 0;
    // Equal keys are kept by ascending record number. If records 4 and 9 share the key, an
    // ascending tag yields 4 and a descending one 9, the same record that seekAll() lists first.
    // Zero means not found.
    return tag.info.descending ? found.back() : found.front();
}

std::vector<uint32_t> StructuralIndex::order(std::string_view tagName) const {
    refreshHold();
    IndexLock lock(m_impl->file, io::LockKind::Shared);
    const auto& tags = m_impl->loadTags();
    const Tag& tag = m_impl->findTag(tags, tagName);
    std::vector<uint32_t> recnos;
    // Collects one number per entry, so memory grows with the size of the tag.
    m_impl->treeOf(tag).forEach([&](const Entry& e) { recnos.push_back(e.recno); });
    if (tag.info.descending) std::reverse(recnos.begin(), recnos.end());
    return recnos;
}

void StructuralIndex::addTag(const std::string& name, const std::string& expression,
                             const RecordSource& records) {
    if (m_impl->readOnly)
        throw TableError(m_impl->file.path() + ": the index is open for reading only");
    const std::string tagName = directory::normaliseTagName(name);
    const KeyExpression key = KeyExpression::parse(expression, m_impl->fields);
    if (!key.evaluable())
        throw TableError(m_impl->file.path() + ": tag " + tagName + ": " + key.problem());
    if (key.length() == 0 || key.length() > kMaxKeyLength)
        throw TableError(m_impl->file.path() + ": tag " + tagName + ": a key of " +
                         std::to_string(key.length()) + " bytes is longer than 240");
    const auto keys = m_impl->sortedKeys(key, records);

    IndexUpdate update(m_impl->file);
    const auto tags = m_impl->loadTags();
    const TreeShape shape{uint16_t(key.length()), kBlank};
    const auto existing = std::find_if(tags.begin(), tags.end(),
                                       [&](const Tag& t) { return t.info.name == tagName; });
    if (existing != tags.end()) {
        m_impl->replaceTree(*existing, tags, shape, *keys, expression);
    } else {
        const uint32_t header = m_impl->file.appendHeaderBlock();
        const uint32_t root = m_impl->file.allocatePage();
        buildTree(m_impl->file, shape, *keys, root);
        m_impl->file.writeHeader(header,
                                 encodeTagHeader(root, shape.keyLength, kTagOptions, expression));
        directory::addEntry(m_impl->file, tagName, header);
    }
    update.commit();
}

// Every tree and the directory go to fresh pages first, and only then are the old pages freed,
// so a crash leaves the old index whole and no page is freed while a new tree still uses it. A
// free list that is not sound is dropped before anything is allocated from it.
namespace {

// Where the next page at the end goes (a damaged file may end part way through a page).
uint32_t pageEnd(uint64_t size) {
    return uint32_t((size + kPageSize - 1) / kPageSize * kPageSize);
}

}  // namespace

// Two updates under one exclusive hold. The first builds every tree, the directory's too, past
// the file's end (written at once: nobody points at them yet) and switches the headers to them;
// the old pages and the free list are left unreferenced instead of being written as a free list.
// The second moves the new pages down onto the lowest of those, switches again and cuts the file
// there, so it ends no larger than a fresh one. Each switch is a small sealed update, so every
// program meets the old trees or whole new ones at every step.
void StructuralIndex::rebuild(const RecordSource& records) {
    IndexFile& file = m_impl->file;
    IndexLock hold(file, io::LockKind::Exclusive);
    const auto tags = m_impl->tagsToRebuild();
    m_impl->refuseIfNotUpdatable(tags);
    std::vector<BuiltPages> built;
    std::vector<uint32_t> roots;
    {
        IndexUpdate update(file, IndexUpdate::FreeHead::Unchecked);
        file.discardFreeList();
        for (const auto& tag : tags) {
            const uint32_t first = pageEnd(file.size());
            const uint32_t root = file.allocatePage();
            buildTree(file, tag.shape, *m_impl->sortedKeys(tag.key, records), root);
            file.writeRoot(tag.headerOffset, root);
            built.push_back({first, pageEnd(file.size()), tag.shape});
            roots.push_back(root);
        }
        const uint32_t first = pageEnd(file.size());
        directory::rewrite(file, tags);
        const TagHeader dirHeader = directory::readHeader(file);
        built.push_back({first, pageEnd(file.size()), directory::directoryShape(dirHeader)});
        roots.push_back(dirHeader.root);
        update.commit();
    }
    std::set<uint32_t> headers;
    uint64_t end = kHeaderSize;
    for (const auto& tag : tags) {
        headers.insert({tag.headerOffset, tag.headerOffset + kPageSize});
        end = std::max<uint64_t>(end, uint64_t(tag.headerOffset) + kHeaderSize);
    }
    const auto moves = planMove(built, headers);
    if (moves.empty()) return;
    IndexUpdate update(file, IndexUpdate::FreeHead::Unchecked);
    movePages(file, built, moves);
    for (size_t i = 0; i < tags.size(); ++i)
        file.writeRoot(tags[i].headerOffset, moves.at(roots[i]));
    file.writeRoot(kDirectoryHeader, moves.at(roots.back()));
    for (const auto& [from, to] : moves) end = std::max<uint64_t>(end, uint64_t(to) + kPageSize);
    file.shrinkTo(end);
    update.commit();
}

std::vector<std::string> StructuralIndex::check(const RecordSource& records) const {
    IndexLock lock(m_impl->file, io::LockKind::Shared);
    std::vector<Tag> tags;
    std::vector<std::string> problems = m_impl->checkDirectory(tags);
    for (const auto& tag : tags) m_impl->checkTag(tag, records, problems);
    // Runs even when the directory is damaged. With no tags loaded, the free list is then compared
    // only with the directory's own pages.
    if (auto freeList = m_impl->freeListProblem(tags)) problems.push_back(*freeList);
    return problems;
}

// Each new cursor owns an empty position, which the stepping methods use without a null test. A
// cursor that was moved from has given its position away and must be assigned a new one before
// further use.
TagCursor::TagCursor() : m_at(std::make_unique<TreePosition>()) {}
TagCursor::~TagCursor() = default;
TagCursor::TagCursor(TagCursor&&) noexcept = default;
TagCursor& TagCursor::operator=(TagCursor&&) noexcept = default;

uint32_t StructuralIndex::first(TagCursor& cursor, std::string_view tagName) const {
    refreshHold();
    IndexLock lock(m_impl->file, io::LockKind::Shared);
    const Tag& tag = m_impl->findTag(m_impl->loadTags(), tagName);
    // The cursor remembers the tag's name and not the Tag itself, because the cached list may be
    // reloaded between two steps; step() looks the tag up again each time.
    cursor.m_tag = std::string(tagName);
    const BTree tree = m_impl->treeOf(tag);
    TreePosition& at = *cursor.m_at;
    // The tag's first record is the tree's last entry when the tag is descending. For an empty tag
    // the position is reset and 0 returned.
    if (!(tag.info.descending ? tree.last(at) : tree.first(at))) {
        at = TreePosition{};
        return 0;
    }
    return at.recno;
}

uint32_t StructuralIndex::next(TagCursor& cursor) const {
    return step(cursor, true);
}

uint32_t StructuralIndex::previous(TagCursor& cursor) const {
    return step(cursor, false);
}

// forward: in the tag's order, which for a descending tag is the tree's backwards.
uint32_t StructuralIndex::step(TagCursor& cursor, bool forward) const {
    refreshHold();
    IndexLock lock(m_impl->file, io::LockKind::Shared);
    const Tag& tag = m_impl->findTag(m_impl->loadTags(), cursor.m_tag);
    const BTree tree = m_impl->treeOf(tag);
    TreePosition& at = *cursor.m_at;
    // Forward on an ascending tag and backward on a descending one both go to the tree's next
    // entry; the other two cases go to the previous one. Zero means there is no further record.
    const bool moved = forward != tag.info.descending ? tree.next(at) : tree.previous(at);
    return moved ? at.recno : 0;
}

bool StructuralIndex::place(TagCursor& cursor, std::string_view tagName, uint32_t recno,
                            std::string_view record) const {
    refreshHold();
    IndexLock lock(m_impl->file, io::LockKind::Shared);
    const Tag& tag = m_impl->findTag(m_impl->loadTags(), tagName);
    cursor.m_tag = std::string(tagName);
    const BTree tree = m_impl->treeOf(tag);
    TreePosition& at = *cursor.m_at;
    // Searches directly for the pair of key and record number. The slow walk below is left for
    // keys that cannot be computed and for records not filed under their present key.
    if (tag.key.evaluable() && tree.place(at, tag.key.keyView(record, recno), recno)) return true;
    // Rare: the whole tag, a leaf at a time, as far as recno.
    TreePosition walk;
    for (bool more = tree.first(walk); more; more = tree.next(walk)) {
        if (walk.recno == recno) {
            at = std::move(walk);
            return true;
        }
    }
    return false;
}

namespace {

// A hold ends after this many reads or after kHoldTime, whichever comes first.
constexpr uint32_t kHoldReads = 256;
constexpr auto kHoldTime = std::chrono::milliseconds(5);
// Holds back to back for this long, then one pause longer than a writer's retry interval.
constexpr auto kHoldsBeforePause = std::chrono::milliseconds(50);
constexpr auto kWriterPause = std::chrono::milliseconds(3);

}  // namespace

// Only notes that reads are to share a lock; the first read takes it through refreshHold(). Calls
// do not nest, so one endReads() ends the hold.
void StructuralIndex::beginReads() {
    if (m_holding) return;
    m_holding = true;
    m_holdLocked = false;
    m_holdsBegan = std::chrono::steady_clock::now();
}

void StructuralIndex::endReads() noexcept {
    if (!m_holding) return;
    // The hold may be without its lock, when no read has come yet or when taking it again failed.
    if (m_holdLocked) m_impl->file.unlock();
    m_holding = m_holdLocked = false;
}

// Keeps one shared lock across many reads, so they need not each take it from the file, and renews
// it at intervals to let writers in. It runs only at the start of a read: between reads nothing
// ends a hold that is past its time, except endReads().
void StructuralIndex::refreshHold() const {
    if (!m_holding) return;
    auto now = std::chrono::steady_clock::now();
    bool paused = false;
    // The count includes the read that took the lock, so 256 reads go under one lock and the 257th
    // renews it.
    if (m_holdLocked && (m_holdReads >= kHoldReads || now - m_holdSince >= kHoldTime)) {
        m_impl->file.unlock();
        // Cleared at once, so that if the lock cannot be taken again below, endReads() does not
        // unlock a second time.
        m_holdLocked = false;
        if (now - m_holdsBegan >= kHoldsBeforePause) {
            std::this_thread::sleep_for(kWriterPause);
            // The 50 ms start again after the sleep. Under steady reading that makes about ten
            // holds of 5 ms, then one gap of at least 3 ms.
            now = m_holdsBegan = std::chrono::steady_clock::now();
            paused = true;
        }
    }
    if (!m_holdLocked) {
        m_impl->file.lock(io::LockKind::Shared);
        m_holdLocked = true;
        m_holdReads = 0;
        m_holdSince = now;
        // A new epoch starts with the first hold, after each pause, and whenever the generation
        // differs from the one noted. An unchanged epoch thus means the holds followed each other
        // without a pause and saw the same pages.
        if (paused || m_readsEpoch == 0 || m_impl->file.generation() != m_epochGeneration) {
            ++m_readsEpoch;
            m_epochGeneration = m_impl->file.generation();
        }
    }
    ++m_holdReads;
}

}  // namespace kvd::tables::cdx
