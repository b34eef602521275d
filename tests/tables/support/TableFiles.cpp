/*
 * Puts table files into the state a test needs and reads their bytes back. Whole-file and in-place
 * writes go straight to disk, while new tables are made by the engine. The little-endian readers
 * take bytes already loaded into a string, so a test reads the file first.
 */
#include "TableFiles.h"

#include <fstream>

#include "DbfCreate.h"
#include "FieldList.h"
#include "Table.h"
#include "TempDir.h"

namespace kvd::testing {

namespace fs = std::filesystem;

void copyFixtureFiles(const std::string& variant, const fs::path& dir,
                      const std::vector<std::string>& names) {
    for (const auto& name : names) {
        const fs::path target = dir / name;
        fs::copy_file(fixtureDir(variant) / name, target, fs::copy_options::overwrite_existing);
        // copy_file carries over the fixture's read-only mode, so write permission is added to the
        // copy.
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::add);
    }
}

void patchFile(const fs::path& file, uint64_t offset, const std::string& bytes) {
    // Opening for both in and out keeps the existing content; out alone would truncate the file.
    std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(std::streamoff(offset));
    io.write(bytes.data(), std::streamsize(bytes.size()));
}

void writeWholeFile(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

uint32_t le32At(const std::string& bytes, size_t offset) {
    uint32_t v = 0;
    // Goes from the highest byte down, so 88 01 A2 00 gives 0x00A20188. The uint8_t cast stops
    // sign extension, and at() throws when the offset runs past the end.
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(bytes.at(offset + size_t(i)));
    return v;
}

uint16_t le16At(const std::string& bytes, size_t offset) {
    return uint16_t(uint8_t(bytes.at(offset)) | uint8_t(bytes.at(offset + 1)) << 8);
}

void makeTable(const fs::path& file, const std::string& fieldList, bool visualFoxPro,
               int codePage) {
    tables::NewTable layout;
    layout.fields = tables::parseFieldList(fieldList);
    layout.visualFoxPro = visualFoxPro;
    layout.codePage = codePage;
    tables::createTable(file.string(), layout);
}

void makeSmallFileLog(const fs::path& dir) {
    makeTable(dir / "FILELOG.DBF", "FILENAME C(20)");
    tables::Table admin("Admin");
    admin.setDatabaseName(dir.string());
    admin.setTableName("FILELOG.DBF");
    admin.setExclusive(true);
    admin.open();
    admin.addIndex("FILENAME", "FILENAME");
    admin.append();
    admin.setFieldText("FILENAME", "A.xml");
    admin.post();
}

fs::path testSourceFile(const std::string& name) {
    // Two steps up from this source file lead out of support to the folder of the tests.
    return fs::path(__FILE__).parent_path().parent_path() / name;
}

}  // namespace kvd::testing
