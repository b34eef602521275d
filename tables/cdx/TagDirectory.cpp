/*
 * Reads and writes the tree that turns tag names into the offsets of their headers. Loading walks
 * the tree to collect names and offsets, then decodes each header and works out the tag's key,
 * tree shape and any reason to refuse updates. A single new tag is inserted into the existing
 * tree, while a rewrite sorts the entries, builds a second tree and then switches the root over.
 * Loading, inserting and rewriting take the key length and, where they use the old tree, its root
 * from the file header at each call.
 */
#include "cdx/TagDirectory.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "PathText.h"
#include "TableError.h"
#include "cdx/BTree.h"
#include "cdx/KeySorter.h"
#include "cdx/LeafCodec.h"
#include "cdx/PageError.h"
#include "cdx/TreeBuilder.h"

namespace kvd::tables::cdx::directory {

using namespace layout;

namespace {

constexpr uint32_t kFirstDirectoryLeaf = kHeaderSize;  // 0x400

// Strips blanks and NULs from the end only, so a key made of nothing but padding gives an empty
// name.
std::string trimName(const std::string& key) {
    size_t end = key.size();
    while (end > 0 && (key[end - 1] == ' ' || key[end - 1] == '\0')) --end;
    return key.substr(0, end);
}

// The pad byte follows the field type: 0x00 when the whole expression is the name of a field that
// is not character, letter case ignored. An expression that matches no field name gets the blank,
// just as a character field does.
uint8_t padFor(const std::string& expression, const std::vector<FieldInfo>& fields) {
    const std::string wanted = paths::asciiLower(expression);
    for (const auto& f : fields)
        if (paths::asciiLower(f.name) == wanted && f.type != 'C') return 0x00;
    return kBlank;
}

// The first reason that applies is the one reported; an empty string means the tag can be kept up
// to date. The key's length is compared only once the key is known to be evaluable: a header
// saying 10 over a field 12 wide is refused.
std::string refusalOf(const Tag& tag) {
    const TagHeader& h = tag.header;
    if (!h.machineCollation)
        return "its collation " + h.collation + " is not kept up to date by this program";
    if (h.options & (kOptUnique | kOptCandidate))
        return "UNIQUE and candidate tags are not kept up to date by this program";
    // Either sign is enough: the option bit, or FOR text in the pool without the bit.
    if ((h.options & kOptFor) || !h.forExpression.empty())
        return "tags with a FOR condition are not kept up to date by this program";
    if (!tag.key.evaluable()) return tag.key.problem();
    if (tag.key.length() != h.keyLength)
        return "its key length " + std::to_string(h.keyLength) + " differs from the field width " +
               std::to_string(tag.key.length());
    return {};
}

// Names padded to the key length; an entry a damaged tree listed twice, once.
void addEntries(KeySorter& keys, const std::vector<Tag>& tags, const TreeShape& shape) {
    std::vector<std::pair<std::string, uint32_t>> entries;
    for (const auto& tag : tags) {
        std::string key = tag.info.name.substr(0, shape.keyLength);
        key.resize(shape.keyLength, char(shape.pad));
        entries.emplace_back(std::move(key), tag.headerOffset);
    }
    // Sorting by name and then offset puts equal pairs side by side, which unique needs. Only
    // pairs equal in both parts collapse: X at 0x600 listed twice becomes one entry, but X at
    // 0x600 and X at 0xA00 both stay.
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    for (const auto& [key, header] : entries) keys.add(key, header);
    keys.sort();
}

}  // namespace

TreeShape directoryShape(const TagHeader& header) {
    return TreeShape{header.keyLength, kBlank};
}

void writeEmpty(IndexFile& file) {
    file.writeHeader(kDirectoryHeader, encodeTagHeader(kFirstDirectoryLeaf, kDirectoryKeyLength,
                                                       kDirectoryOptions, ""));
    Node root;
    root.offset = kFirstDirectoryLeaf;
    root.attribute = kAttrRoot | kAttrLeaf;
    Page page;
    encodeLeaf(root, TreeShape{kDirectoryKeyLength, kBlank}, page.data());
    file.writePage(root.offset, page);
}

TagHeader readHeader(const IndexFile& file) {
    return decodeTagHeader(file.readHeader(kDirectoryHeader), kDirectoryHeader, file.path());
}

// The old header supplies the key length. The root page is allocated first because buildTree must
// be told where the top node goes, and the header is pointed at it last, once the whole tree has
// been handed to the file.
void rewrite(IndexFile& file, const std::vector<Tag>& tags) {
    const TreeShape shape = directoryShape(readHeader(file));
    KeySorter keys(shape.keyLength, file.directory());
    addEntries(keys, tags, shape);
    const uint32_t root = file.allocatePage();
    buildTree(file, shape, keys, root);
    file.writeRoot(kDirectoryHeader, root);
}

std::vector<Tag> load(IndexFile& file, const std::vector<FieldInfo>& fields) {
    const TagHeader dirHeader = readHeader(file);
    const BTree tree(file, kDirectoryHeader, dirHeader.root, directoryShape(dirHeader));
    std::vector<Tag> tags;
    tree.forEach([&](const Entry& e) {
        Tag tag;
        tag.info.name = trimName(e.key);
        tag.headerOffset = e.recno;
        // An offset must lie on a page boundary, past the file header, with room for a whole tag
        // header before the end of the file. The sum is taken in 64 bits: 0xFFFFFE00 + 0x400 would
        // wrap to 0x200 in 32 bits and pass.
        if (e.recno % kPageSize != 0 || e.recno < kHeaderSize ||
            uint64_t(e.recno) + kHeaderSize > file.size())
            throwDamaged(file.path(), dirHeader.root,
                         "tag " + tag.info.name + " points to a header out of range (" +
                             pageName(e.recno) + ")");
        tags.push_back(std::move(tag));
    });
    for (auto& tag : tags) {
        tag.header =
            decodeTagHeader(file.readHeader(tag.headerOffset), tag.headerOffset, file.path());
        tag.info.expression = tag.header.keyExpression;
        tag.info.keyLength = tag.header.keyLength;
        tag.info.unique = (tag.header.options & kOptUnique) != 0;
        tag.info.descending = tag.header.descending;
        tag.info.hasFor = (tag.header.options & kOptFor) != 0 || !tag.header.forExpression.empty();
        tag.key = KeyExpression::parse(tag.header.keyExpression, fields);
        tag.shape = TreeShape{tag.header.keyLength, padFor(tag.header.keyExpression, fields)};
        // Comes last because it reads the header and key set above. The reason is stored, not
        // thrown, so one tag that cannot be updated does not stop the others from loading.
        tag.refusal = refusalOf(tag);
    }
    return tags;
}

// The name goes in as given, padded with blanks but not upper-cased, so it should have been
// through normaliseTagName.
void addEntry(IndexFile& file, const std::string& name, uint32_t headerOffset) {
    const TagHeader dirHeader = readHeader(file);
    BTree tree(file, kDirectoryHeader, dirHeader.root, directoryShape(dirHeader));
    std::string key = name;
    key.resize(dirHeader.keyLength, ' ');
    tree.insert(key, headerOffset);
}

std::string normaliseTagName(const std::string& name) {
    std::string upper;
    // The cast matters: toupper, isdigit and isalnum are undefined for negative values, which a
    // plain char above 0x7F can have.
    for (const char c : name) upper.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    bool ok = !upper.empty() && upper.size() <= kMaxTagName &&
              !std::isdigit(static_cast<unsigned char>(upper.front()));
    for (const char c : upper) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!ok)
        throw TableError("'" + name +
                         "' is not a valid tag name (1 to 10 letters, digits or _, not starting "
                         "with a digit)");
    return upper;
}

}  // namespace kvd::tables::cdx::directory
