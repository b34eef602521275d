/*
 * Writes FIELD=VALUE assignments to the settings record in a fixed order: all are parsed and
 * checked, then the record is locked, filled and posted, and last it is printed. Checking comes
 * first so that a bad argument is refused before the lock is taken. The exit status tells how far
 * the run got: kCannotRun before any field is set, kCopyFailed once writing has begun.
 */
#include "SetSettings.h"

#include <cstdio>
#include <optional>

#include "Command.h"
#include "PathText.h"
#include "SettingsRules.h"
#include "Table.h"
#include "TableError.h"

namespace kvd::copytool {

namespace {

using tables::Table;

// Both the names accepted as FIELD and the order in which printRecord lists them.
constexpr const char* kFields[] = {"LOCCODE", "PMS", "LASTCOPY", "COPYFROM", "COPYTO"};

struct Assignment {
    std::string field;  // in capitals
    std::string value;  // as it will be stored
    std::string warning;
};

void complain(const std::string& text) {
    std::fprintf(stderr, "kvdcopy: %s\n", text.c_str());
}

// The field's name in capitals; empty when the record has no such field.
std::string settingsField(const std::string& name) {
    for (const char* known : kFields)
        if (paths::equalIgnoringCase(name, known)) return known;
    return "";
}

// Why one FIELD=VALUE argument cannot be stored (empty when it can), and a as it will be.
std::string takeApart(const Table& settings, const std::string& arg, Assignment& a) {
    // Only the first '=' divides, so a value may hold more of them: COPYTO=/a=b sets COPYTO to
    // /a=b.
    const size_t equals = arg.find('=');
    if (equals == std::string::npos) return "'" + arg + "' is not FIELD=VALUE";
    a.field = settingsField(arg.substr(0, equals));
    if (a.field.empty())
        return "'" + arg.substr(0, equals) +
               "' is not a field of the settings record (LOCCODE, PMS, LASTCOPY, COPYFROM, "
               "COPYTO)";
    const FieldVerdict verdict = checkSettingsField(settings, a.field, arg.substr(equals + 1));
    a.value = verdict.value;
    a.warning = verdict.warning;
    return verdict.refusal.empty() ? "" : a.field + ": " + verdict.refusal;
}

// Each argument taken apart and checked; nullopt after naming every fault.
std::optional<std::vector<Assignment>> prepareAll(const Table& settings,
                                                  const std::vector<std::string>& args) {
    std::vector<Assignment> all;
    std::vector<std::string> faults;
    for (const std::string& arg : args) {
        Assignment a;
        std::string fault = takeApart(settings, arg, a);
        // Compares with the accepted assignments only, and keeps a fault already found. In "PMS=a
        // PMS=b" the second is refused as given twice.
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
        // In a try of its own because no field has been set yet: a failure here needs no cancel
        // and returns kCannotRun.
        settings.edit();  // the record lock: refused at once while the window edits the record
    } catch (const tables::TableError& e) {
        complain(std::string(e.what()) + "; nothing was changed (is the Configuration page open?)");
        return kCannotRun;
    }
    try {
        for (const Assignment& a : *prepared) settings.setFieldText(a.field, a.value);
        settings.post();
    } catch (const tables::TableError& e) {
        // The edit begun above is still open when a set or the post throws, so it is given up
        // before the failure is told.
        settings.cancel();
        complain(std::string(e.what()) + "; the settings were not saved");
        return kCopyFailed;
    }
    // Read back from the table rather than from prepared, so a value the field cut short shows as
    // it was stored.
    printRecord(settings);
    // Held back until the post has succeeded, so a warning speaks only of a value that is stored.
    for (const Assignment& a : *prepared)
        if (!a.warning.empty()) complain(a.field + ": " + a.warning);
    return kDone;
}

}  // namespace kvd::copytool
