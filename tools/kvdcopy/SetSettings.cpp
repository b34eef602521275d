/*
 * Changes the settings record in three stages: every argument is parsed and checked, the record is
 * locked for editing, then the values are set and posted together. A fault in the first two stages
 * returns kCannotRun with nothing written; a table error while setting or posting cancels the edit
 * and returns kCopyFailed. On success the record is read back from the table and printed.
 */
#include "SetSettings.h"

#include <cstdio>
#include <optional>

#include "Command.h"
#include "DateText.h"
#include "PathText.h"
#include "Table.h"
#include "TableError.h"

namespace kvd::copytool {

namespace {

using tables::Table;

// The fields that may be set, in the order printRecord prints them.
constexpr const char* kFields[] = {"LOCCODE", "PMS", "LASTCOPY", "COPYFROM", "COPYTO"};

struct Assignment {
    std::string field;  // in capitals
    std::string value;  // as it will be stored
};

void complain(const std::string& text) {
    std::fprintf(stderr, "kvdcopy: %s\n", text.c_str());
}

// Changes ASCII letters only, so the bytes of other UTF-8 characters pass through untouched.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// Compares exactly; the caller passes the name already in capitals.
bool isSettingsField(const std::string& field) {
    for (const char* known : kFields)
        if (field == known) return true;
    return false;
}

// The value as Save stores it, or why it cannot be stored (empty when it can).
std::string prepare(const Table& settings, Assignment& a) {
    if (a.field == "LOCCODE") a.value = upper(a.value);  // its box takes capitals only
    if (a.field == "LASTCOPY") {
        // An empty date is accepted without parsing, so LASTCOPY= clears the field. Both outcomes
        // return here, so a date never reaches the textFault check below.
        const bool date = a.value.empty() ||
                          tables::parseDateText(a.value, tables::currentLocalYear()).has_value();
        return date ? "" : "LASTCOPY: '" + a.value + "' is not a valid date (MM/DD/yy)";
    }
    if (a.field == "COPYFROM" && !paths::namesExistingDirectory(a.value))
        return "COPYFROM: \"" + a.value + "\" names no existing folder";
    // Runs before the closing backslash is added, so that extra character is not part of what is
    // checked.
    const std::string fault = settings.textFault(a.field, a.value);
    if (!fault.empty()) return a.field + ": " + fault;
    if (a.field == "COPYFROM" && a.value.back() != '\\') a.value += '\\';  // cut when it is full
    return "";
}

// Each argument taken apart and checked; nullopt after naming every fault.
std::optional<std::vector<Assignment>> prepareAll(const Table& settings,
                                                  const std::vector<std::string>& args) {
    std::vector<Assignment> all;
    std::vector<std::string> faults;
    for (const std::string& arg : args) {
        const size_t equals = arg.find('=');
        // Splits at the first equals sign only: copyto=D:\a=b gives the field COPYTO and the value
        // D:\a=b.
        Assignment a{upper(arg.substr(0, equals)),
                     equals == std::string::npos ? std::string() : arg.substr(equals + 1)};
        std::string fault;
        if (equals == std::string::npos)
            fault = "'" + arg + "' is not FIELD=VALUE";
        else if (!isSettingsField(a.field))
            fault = "'" + a.field +
                    "' is not a field of the settings record (LOCCODE, PMS, "
                    "LASTCOPY, COPYFROM, COPYTO)";
        else
            fault = prepare(settings, a);
        // Only accepted assignments are compared, so LOCCODE=A loccode=B is refused as a
        // duplicate, while a repeat of a field whose first value was faulty is judged on its own.
        for (const Assignment& earlier : all)
            if (fault.empty() && earlier.field == a.field) fault = a.field + " is given twice";
        if (fault.empty())
            all.push_back(a);
        else
            faults.push_back(fault);
    }
    for (const std::string& fault : faults) complain(fault);
    if (!faults.empty()) return std::nullopt;
    return all;
}

void printRecord(const Table& settings) {
    for (const char* field : kFields)
        std::printf("%s=%s\n", field, settings.fieldText(field).c_str());
    std::fflush(stdout);
}

}  // namespace

int setSettings(Table& settings, const std::vector<std::string>& assignments) {
    const auto prepared = prepareAll(settings, assignments);
    if (!prepared) {
        complain("nothing was changed");
        return kCannotRun;
    }
    try {
        // Has its own try block because a refused edit leaves nothing to cancel, unlike a failure
        // after it.
        settings.edit();  // the record lock: refused at once while the window edits the record
    } catch (const tables::TableError& e) {
        complain(std::string(e.what()) + "; nothing was changed (is the Configuration page open?)");
        return kCannotRun;
    }
    try {
        for (const Assignment& a : *prepared) settings.setFieldText(a.field, a.value);
        settings.post();
    } catch (const tables::TableError& e) {
        settings.cancel();
        complain(std::string(e.what()) + "; the settings were not saved");
        return kCopyFailed;
    }
    // Prints what the table now holds rather than the prepared values, so a value cut to fit its
    // field shows as cut.
    printRecord(settings);
    return kDone;
}

}  // namespace kvd::copytool
