// Table files from outside: the bytes become FILELOG.DBF, which is opened shared and read whole,
// every field as text and dates as dates. A table that opens and reads fully takes one edit,
// and must then open and read fully again; one that fails to open stays byte for byte as it was.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzScratch.h"
#include "Table.h"
#include "TableError.h"

namespace {

using kvd::fuzz::broken;
using kvd::fuzz::scratch;
using kvd::tables::FieldInfo;
using kvd::tables::Table;
using kvd::tables::TableError;

constexpr const char* kName = "FILELOG.DBF";

void openTable(Table& table) {
    table.setDatabaseName(scratch().path().string());
    table.setTableName(kName);
    table.open();
}

void readAll(Table& table) {
    for (table.first(); !table.eof(); table.next()) {
        for (const auto& field : table.fields()) {
            (void)table.fieldText(field.name);
            if (field.type == 'D') (void)table.fieldDate(field.name);
        }
    }
    (void)table.recordCount();
    (void)table.check();
}

// Writes the first character field and the first number field of the first record; false
// when there is neither or the engine refuses.
bool editFirst(Table& table) {
    table.first();
    if (table.eof()) return false;
    const FieldInfo* text = nullptr;
    const FieldInfo* number = nullptr;
    for (const auto& field : table.fields()) {
        if (field.type == 'C' && !text) text = &field;
        if ((field.type == 'N' || field.type == 'F') && !number) number = &field;
    }
    if (!text && !number) return false;
    try {
        table.edit();
        if (text) table.setFieldText(text->name, "FUZZ");
        if (number) {
            try {
                table.setFieldText(number->name, "-1.5");
            } catch (const TableError&) {
                // too narrow for the value: the refusal is the expected answer
            }
        }
        table.post();
        return true;
    } catch (const TableError&) {
        table.cancel();
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    scratch().remove("FILELOG.CDX");
    scratch().write(kName, input);

    bool edited = false;
    {
        Table table("AdsFileLog");
        try {
            openTable(table);
        } catch (const TableError&) {
            if (scratch().read(kName) != input) broken("a refused file stays unchanged", kName);
            return 0;
        }
        try {
            readAll(table);
        } catch (const TableError&) {
            return 0;  // damage found past the header: a clear error is all we ask
        }
        edited = editFirst(table);
    }
    if (!edited) return 0;

    Table again("AdsFileLog");
    try {
        openTable(again);
        readAll(again);
    } catch (const TableError& e) {
        broken("a table the engine wrote opens and reads again", e.what());
    }
    return 0;
}
