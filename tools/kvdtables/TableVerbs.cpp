// kvdtables create, append and dump: tables made, filled and listed from scripts. Tables are
// opened shared, so the verbs run beside the utility and other programs.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DateText.h"
#include "DbfCreate.h"
#include "FieldList.h"
#include "Table.h"
#include "TableError.h"
#include "VerbSupport.h"
#include "Verbs.h"

namespace kvd::tool {
namespace {

using tables::Date;
using tables::Table;
using tables::TableError;

// Gives one value more than there are tabs, empty ones included: "a", tab, tab, "b" gives "a", ""
// and "b", and a tab at the end gives a last empty value. An empty line gives one empty value.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        out.push_back(line.substr(start, tab - start));
    out.push_back(line.substr(start));
    return out;
}

// YYYYMMDD, or empty for a blank date.
std::optional<Date> compactDate(const std::string& text) {
    // A blank date is a value of its own, a Date{}, while nullopt means the text is no date.
    // Callers must keep the two apart.
    if (text.empty()) return Date{};
    // With eight digits assured, std::stoi below can neither throw nor accept a sign or a space. A
    // text such as 20240231 passes here and is left to isValidDate.
    if (text.size() != 8 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const Date date{std::stoi(text.substr(0, 4)), std::stoi(text.substr(4, 2)),
                    std::stoi(text.substr(6, 2))};
    if (!tables::isValidDate(date)) return std::nullopt;
    return date;
}

// The reverse of compactDate, so dumped dates can be appended again: year 2024, month 3, day 7
// gives 20240307, and a null date gives an empty text.
std::string compactDateText(const Date& date) {
    if (date.isNull()) return {};
    char out[16];
    std::snprintf(out, sizeof out, "%04d%02d%02d", date.year, date.month, date.day);
    return out;
}

// The field types whose content is printed as text; printRecord writes the others as hex digits.
bool isTextType(char type) {
    return type == 'C' || type == 'N' || type == 'F' || type == 'L' || type == 'D';
}

std::string hex(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Taken as unsigned char because a negative char would shift to a negative index. The byte
    // 0xAF gives "af".
    for (unsigned char c : bytes) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

// Options may stand anywhere among the arguments; what is left must be exactly the file and the
// field list.
int create(const std::vector<std::string>& args) {
    tables::NewTable layout;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--vfp") {
            // A --codepage with nothing after it fails this test and is counted as an ordinary
            // argument.
            layout.visualFoxPro = true;
        } else if (args[i] == "--codepage" && i + 1 < args.size()) {
            try {
                // std::stoi throws on text that is no number and on one too large for an int; both
                // are answered here instead of ending the program.
                layout.codePage = std::stoi(args[++i]);
            } catch (const std::exception&) {
                return failWith("--codepage takes 437, 850 or 1252");
            }
        } else {
            rest.push_back(args[i]);
        }
    }
    if (rest.size() != 2) return usageError("create", "[--vfp] [--codepage N] FILE.DBF FIELDS");
    try {
        layout.fields = tables::parseFieldList(rest[1]);
    } catch (const TableError& e) {
        return failWith(rest[0] + ": " + e.what());
    }
    try {
        tables::createTable(rest[0], layout);
    } catch (const TableError& e) {
        return failWith(e.what());
    }
    return 0;
}

// A line of input as values, with the reason it cannot be stored; empty when it can.
std::string faultOf(const Table& table, const std::vector<std::string>& values) {
    const auto& fields = table.fields();
    // More values than fields are refused because append uses a value's position as an index into
    // the fields. Fewer are accepted.
    if (values.size() > fields.size())
        return std::to_string(values.size()) + " values, the table has " +
               std::to_string(fields.size()) + " fields";
    for (size_t i = 0; i < values.size(); ++i) {
        if (fields[i].type != 'D') {
            if (auto fault = table.textFault(fields[i].name, values[i]); !fault.empty())
                return fault;
        } else if (!compactDate(values[i])) {
            return "'" + values[i] + "' is not a date (YYYYMMDD) for " + fields[i].name;
        }
    }
    return {};
}

// Every line checked before the first record is written. The checked lines wait in a scratch
// file, so memory stays the same however many rows come.
std::FILE* checkedRows(const Table& table, const std::string& file) {
    // std::tmpfile deletes its file when it is closed, so nothing needs to be removed on any way
    // out.
    std::FILE* rows = std::tmpfile();
    if (!rows) throw TableError("cannot make a scratch file for the rows");
    std::string line;
    // Counts blank lines too, although they are skipped, so the number in a fault is that of the
    // line in the input.
    for (size_t number = 1; std::getline(std::cin, line); ++number) {
        // Input with CRLF line ends leaves the '\r' behind, where it would become part of the last
        // value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (const auto fault = faultOf(table, splitTabs(line)); !fault.empty()) {
            std::fclose(rows);
            throw TableError(file + ": line " + std::to_string(number) + ": " + fault);
        }
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), rows);
    }
    // The flush brings out a write error on buffered rows, such as a full disk, before any record
    // is appended. The seek returns to the first row and is what lets a stream just written be
    // read.
    if (std::fflush(rows) != 0 || std::fseek(rows, 0, SEEK_SET) != 0) {
        std::fclose(rows);
        throw TableError("cannot keep the rows in a scratch file");
    }
    return rows;
}

bool nextLine(std::FILE* rows, std::string& line) {
    // Joins pieces until one ends in a newline, since std::fgets returns at most 4095 characters
    // at a time: a row of 5000 arrives in two pieces.
    line.clear();
    char chunk[4096];
    while (std::fgets(chunk, sizeof chunk, rows)) {
        line += chunk;
        if (line.back() == '\n') {
            line.pop_back();
            return true;
        }
    }
    return !line.empty();
}

// Rows go to disk a thousand at a time, each batch with one set of flushes: a row is on disk
// once its batch ended, and a kill never leaves a torn or half-counted record.
constexpr size_t kAppendBatch = 1000;

int append(const std::vector<std::string>& args) {
    if (args.size() != 1) return usageError("append", "FILE.DBF  (records on standard input)");
    Table table(args[0]);
    size_t stored = 0, posted = 0;  // lines whose batch ended; lines posted so far
    try {
        pointAt(table, args[0]);
        openAndSay(table);
        const auto fields = table.fields();
        // Owns the scratch file, so it is closed when a table error leaves the block as well as at
        // the normal end. checkedRows returns only at the end of input, so no record is written
        // while standard input is still open.
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> rows(checkedRows(table, args[0]),
                                                                   &std::fclose);
        std::string line;
        for (size_t n = 0; nextLine(rows.get(), line); ++n) {
            const auto values = splitTabs(line);
            // True at rows 0, 1000, 2000 and so on: the batch before is ended and a new one begun.
            // stored moves only after endBatch has returned, so it never counts a row whose batch
            // failed to end.
            if (n % kAppendBatch == 0) {
                table.endBatch();
                stored = n;
                table.beginBatch();
            }
            table.append();
            // Runs over the values, not the fields: in a short line the remaining fields keep what
            // append() gave them. The date is dereferenced without a test because checkedRows has
            // already refused lines with a bad one.
            for (size_t i = 0; i < values.size(); ++i) {
                if (fields[i].type == 'D')
                    table.setFieldDate(fields[i].name, *compactDate(values[i]));
                else
                    table.setFieldText(fields[i].name, values[i]);
            }
            table.post();
            // Set after the post returns, so the row being posted when an error comes is not
            // counted.
            posted = n + 1;
        }
        // Ends the last batch, which the loop leaves open whether it is full or not.
        table.endBatch();
        table.close();
    } catch (const TableError& e) {
        // Records of the batch that failed may be on disk: the next open takes them in.
        const std::string rows =
            posted > stored
                ? "; lines " + std::to_string(stored + 1) + " to " + std::to_string(posted) +
                      " may be in the table too (the next open of the table keeps "
                      "the whole records it finds): check before appending them again"
                : "";
        // With no row posted there is nothing to say about lines in the table, so the error stands
        // alone. This is also the way a line refused by checkedRows is reported.
        if (posted == 0) return failWith(e.what());
        return failWith(e.what() + std::string("; the first ") + std::to_string(stored) +
                        " line(s) are in the table" + rows);
    }
    return 0;
}

void printRecord(const Table& table) {
    std::string line;
    const auto& fields = table.fields();
    for (const auto& field : fields) {
        // Compares addresses to find the first field, so tabs stand only between values.
        if (&field != &fields.front()) line.push_back('\t');
        std::string value = field.type == 'D' ? compactDateText(table.fieldDate(field.name))
                                              : table.fieldText(field.name);
        // Turned to hex before trailing spaces are trimmed, so a final byte 0x20 of a binary field
        // is kept as "20" rather than lost as padding.
        if (!isTextType(field.type)) value = hex(value);
        while (!value.empty() && value.back() == ' ') value.pop_back();
        line += value;
    }
    std::cout << line << '\n';
}

int dump(const std::vector<std::string>& args) {
    std::string file, tag;
    for (size_t i = 0; i < args.size(); ++i) {
        // A --tag with nothing after it is not taken as an option: it becomes the file name if
        // none was given yet, and otherwise ends in the usage message.
        if (args[i] == "--tag" && i + 1 < args.size())
            tag = args[++i];
        else if (file.empty())
            file = args[i];
        else
            return usageError("dump", "FILE.DBF [--tag TAG]");
    }
    if (file.empty()) return usageError("dump", "FILE.DBF [--tag TAG]");
    Table table(file);
    try {
        pointAt(table, file);
        table.setIndexName(tag);
        openAndSay(table);
        std::string names;
        for (const auto& field : table.fields()) names += (names.empty() ? "" : "\t") + field.name;
        std::cout << names << '\n';
        for (table.first(); !table.eof(); table.next()) printRecord(table);
        table.close();
    } catch (const TableError& e) {
        // Sends out the rows listed so far before the error is reported.
        std::cout.flush();
        return failWith(e.what());
    }
    std::cout.flush();
    // Tested after the flush, since a failed write of buffered rows, to a full disk for example,
    // shows in the stream's state only then. Without it a cut-off listing would pass as complete.
    return std::cout ? 0 : failWith(file + ": writing the listing failed");
}

}  // namespace

// The verbs above have internal linkage, so other source files reach them only through the
// pointers in this list.
std::vector<Verb> tableVerbs() {
    return {
        {"create",
         "[--vfp] [--codepage 437|850|1252] FILE.DBF \"NAME C(n), NAME D, NAME N(n,d), NAME L\"",
         &create},
        {"append", "FILE.DBF   (tab-separated values on standard input, dates YYYYMMDD)", &append},
        {"dump", "FILE.DBF [--tag TAG]", &dump},
    };
}

}  // namespace kvd::tool
