// Placeholder until the compound index lands: every operation fails cleanly.
#include "cdx/StructuralIndex.h"

#include "TableError.h"

namespace kvd::tables::cdx {

struct StructuralIndex::Impl {};

namespace {
[[noreturn]] void notYet() { throw TableError("compound index support is not built yet"); }
}  // namespace

StructuralIndex::StructuralIndex(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
StructuralIndex::~StructuralIndex() = default;
std::unique_ptr<StructuralIndex> StructuralIndex::open(const std::string&, std::vector<FieldInfo>, bool) { notYet(); }
std::unique_ptr<StructuralIndex> StructuralIndex::create(const std::string&, std::vector<FieldInfo>) { notYet(); }
std::vector<TagInfo> StructuralIndex::tags() const { notYet(); }
bool StructuralIndex::hasTag(std::string_view) const { notYet(); }
void StructuralIndex::recordAppended(uint32_t, std::string_view) { notYet(); }
void StructuralIndex::recordChanged(uint32_t, std::string_view, std::string_view) { notYet(); }
uint32_t StructuralIndex::seek(std::string_view, std::string_view) const { notYet(); }
std::vector<uint32_t> StructuralIndex::order(std::string_view) const { notYet(); }
void StructuralIndex::addTag(const std::string&, const std::string&, const RecordSource&) { notYet(); }
void StructuralIndex::rebuild(const RecordSource&) { notYet(); }
std::vector<std::string> StructuralIndex::check(const RecordSource&) const { notYet(); }

}  // namespace kvd::tables::cdx
