#include "DbfCreate.h"

#include "CodePage.h"
#include "DateText.h"
#include "DbfHeader.h"
#include "PathText.h"
#include "TableError.h"
#include "io/File.h"

namespace kvd::tables {

void createTable(const std::string& path, const NewTable& table) {
    const std::string native = paths::nativePath(path);
    const auto slash = native.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : native.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
    if (paths::findIgnoringCase(dir, name))
        throw TableError(native + ": a file of that name exists; it is not overwritten");
    const auto codePage = CodePage::fromNumber(table.codePage);
    if (!codePage)
        throw TableError(native + ": code page " + std::to_string(table.codePage) +
                         " is not supported (437, 850, 1252)");
    if (table.fields.empty()) throw TableError(native + ": a table needs at least one field");

    dbf::Header header;
    header.version = table.visualFoxPro ? dbf::kVersionVfp : dbf::kVersionDbase3;
    header.codePageMark = codePage->mark();
    header.fields = table.fields;
    const auto& last = table.fields.back();
    header.recordLength = uint16_t(last.offset + last.length);
    std::string bytes = dbf::encodeNewHeader(header, todayLocal());
    bytes.push_back(char(dbf::kEndOfFile));

    auto file = io::createFile(native);
    file->writeAt(0, bytes.data(), bytes.size());
    file->sync();
    io::syncFolderOf(native);
}

}  // namespace kvd::tables
