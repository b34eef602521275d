#include "Command.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include "BuildVersion.h"
#include "CopyRun.h"
#include "DateText.h"
#include "PathText.h"
#include "SetSettings.h"
#include "StopSignals.h"
#include "Table.h"
#include "TableError.h"
#include "TerminalFace.h"

namespace kvd::copytool {

namespace {

using tables::Table;

constexpr const char* kUsage =
    "usage: kvdcopy [--list] [--data DIR]\n"
    "       kvdcopy [--data DIR] --set FIELD=VALUE... [--set FIELD=VALUE]...\n"
    "       kvdcopy --version\n"
    "  copies the extract files not yet copied, as the window's Copy does, and records them\n"
    "  --list      prints the files that would be copied (DATE, FILENAME, FILCREATED, COPIED,\n"
    "              tab-separated; messages on standard error) and copies nothing\n"
    "  --data DIR  the folder of RNQSYS.DBF and FILELOG.DBF (default: kvdcopy's own folder)\n"
    "  --set       writes fields of the settings record as the Configuration page saves them:\n"
    "              LOCCODE, PMS, LASTCOPY (MM/DD/yy), COPYFROM (an existing folder), COPYTO;\n"
    "              both folders as full paths\n";

struct Options {
    bool list = false;
    bool version = false;
    std::string dataDir;
    std::vector<std::string> assignments;  // after --set
};

// The options, or why they cannot be taken.
struct Parsed {
    // Empty when the arguments were refused, and then fault says why.
    std::optional<Options> options;
    std::string fault;
};

// "--set" may be repeated, each FIELD=VALUE after one of them; the options go anywhere.
Parsed parse(const std::vector<std::string>& args, const std::string& programDir) {
    Options options;
    options.dataDir = programDir;
    bool set = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const bool option = args[i].compare(0, 2, "--") == 0;
        if (set && !option)
            options.assignments.push_back(args[i]);
        else if (args[i] == "--list")
            options.list = true;
        else if (args[i] == "--version" && args.size() == 1)
            options.version = true;
        else if (args[i] == "--set")
            set = true;
        else if (args[i] == "--data" && i + 1 < args.size() && !args[i + 1].empty())
            options.dataDir = args[++i];
        else if (args[i] == "--data")
            return {std::nullopt, "--data needs a folder"};
        else
            return {std::nullopt, "unknown option '" + args[i] + "'"};
    }
    if (set && options.list) return {std::nullopt, "--set and --list cannot go together"};
    if (set && options.assignments.empty()) return {std::nullopt, "--set needs FIELD=VALUE"};
    return {options, {}};
}

// Flushed at once, so a message is out before a long copy starts or the process ends.
void complain(const std::string& text) {
    std::fprintf(stderr, "kvdcopy: %s\n", text.c_str());
    std::fflush(stderr);
}

// Shared, as the window's start-up opens them: the settings table without a tag, the file log
// on its tag FILENAME.
void openSettings(Table& settings, const std::string& dataDir) {
    settings.setDatabaseName(dataDir);
    settings.setTableName("RNQSYS.DBF");
    settings.open();
    // What the table reports as settled on opening goes to standard error and stays out of the
    // rows that --list prints.
    for (const auto& line : settings.settled()) complain(line);
}

void openFileLog(Table& fileLog, const std::string& dataDir) {
    fileLog.setDatabaseName(dataDir);
    fileLog.setTableName("FILELOG.DBF");
    fileLog.setIndexName("FILENAME");
    fileLog.open();
    for (const auto& line : fileLog.settled()) complain(line);
}

// Each reason the settings record gives for not running, one line apiece.
std::vector<std::string> settingsFaults(const Table& settings, const std::string& dataDir) {
    const std::string where = " in the settings table RNQSYS.DBF in " + dataDir;
    // Returns at once, since without a record there are no fields to examine. Past this point all
    // faults are collected, so the user can correct them in one go.
    if (settings.eof()) return {"no location code: there is no settings record" + where};
    std::vector<std::string> faults;
    // A field filled with blanks counts as empty.
    if (settings.fieldText("LOCCODE").find_first_not_of(' ') == std::string::npos)
        faults.push_back("no location code: LOCCODE is empty" + where);
    const std::string copyFrom = settings.fieldText("COPYFROM");
    if (!paths::namesExistingDirectory(copyFrom))
        faults.push_back("source folder missing: COPYFROM \"" + copyFrom + "\"" + where +
                         " names no existing folder");
    const std::string pms = settings.fieldText("PMS");
    if (!extract::isSystemInterface(pms))
        faults.push_back("no system interface: PMS is \"" + pms + "\"" + where +
                         ", not \"OnQ\" or \"Corvessa\"");
    return faults;
}

void printRows(const std::vector<extract::ScanRow>& rows) {
    for (const extract::ScanRow& row : rows)
        std::printf("%s\t%s\t%s\t%s\n", tables::formatDateText(row.date).c_str(),
                    row.fileName.c_str(), tables::formatDateText(row.filCreated.date).c_str(),
                    row.logged ? "Yes" : "No");
    std::fflush(stdout);
}

std::string signalName(int signal) {
    if (signal == SIGTERM) return "SIGTERM";
    if (signal == SIGINT) return "SIGINT";
    return "signal " + std::to_string(signal);
}

// The journal's one line on a run a stop signal ended: what was copied and what recorded.
void reportStop(const TerminalFace& face, size_t listed, bool recorded) {
    // Does nothing when no stop signal came, so run can call it after every copy. With 2 of 5
    // files copied and the log written, the line reads: stopped by SIGTERM: 2 of 5 files copied
    // and recorded.
    const int signal = stopSignal();
    if (signal == 0) return;
    // The face has followed the run; if copying never started there are no counts worth giving.
    if (!face.followed().started) {
        complain("stopped by " + signalName(signal) +
                 " before copying: nothing copied or recorded");
        return;
    }
    complain("stopped by " + signalName(signal) + ": " + std::to_string(face.followed().copied) +
             " of " + std::to_string(listed) + " files copied" +
             (recorded ? " and recorded" : ", not recorded"));
}

// Loads the list of files, then prints it or copies it. Both tables must be open and the settings
// already checked.
int run(const Options& options, Table& settings, Table& fileLog, extract::CopyRunner& copier,
        bool progressBar) {
    const std::string copyFrom = settings.fieldText("COPYFROM");
    const std::string copyTo = settings.fieldText("COPYTO");
    TerminalFace face(progressBar, options.list);
    extract::RowList rows;
    extract::FolderListing listing;
    extract::CopyRun copyRun({settings, fileLog, rows, listing, face, copier},
                             tables::todayLocal());
    // Fills rows, which the listing prints and copyListed works from, so it comes first in either
    // mode.
    copyRun.loadGrid(copyFrom, true);
    if (options.list) {
        printRows(rows.rows());
        return kDone;
    }
    // Taken before the copy, so the stop message counts against the number of files the run set
    // out with.
    const size_t listed = rows.rows().size();
    if (stopSignal() != 0) {  // stopped while listing: nothing is copied, LASTCOPY stays
        reportStop(face, listed, false);
        return kDone;
    }
    extract::CopyOutcome outcome = extract::CopyOutcome::Failed;
    try {
        outcome = copyRun.copyListed(copyFrom, copyTo);
    } catch (...) {
        // The exception goes on to openAndRun, which prints its text and returns kCopyFailed; the
        // stop line has to be written here, while the face with its counts still exists.
        reportStop(face, listed, false);
        throw;
    }
    reportStop(face, listed, outcome != extract::CopyOutcome::Failed);
    // Every outcome but Failed and Refused ends with kDone, so a stop signal alone does not make
    // the exit status a failure.
    const bool copied =
        outcome != extract::CopyOutcome::Failed && outcome != extract::CopyOutcome::Refused;
    return copied ? kDone : kCopyFailed;
}

// Every table file the run writes, refused at once when this user cannot write it: a copy that
// could not be recorded would leave files in the destination that the log does not hold. Opened
// for writing and closed again before the tables are open, while no lock of ours can be lost.
std::vector<std::string> unwritableTables(const std::string& dataDir, bool fileLog) {
    std::vector<std::string> names{"RNQSYS.DBF"};
    if (fileLog) names.insert(names.end(), {"FILELOG.DBF", "FILELOG.CDX"});
    std::vector<std::string> faults;
    const std::string dir = paths::nativePath(dataDir);
    for (const std::string& name : names) {
        const std::optional<std::string> found = paths::findIgnoringCase(dir, name);
        if (!found) continue;  // opening it names what is missing
        const std::string path = paths::joinPath(dir, *found);
        FILE* file = std::fopen(path.c_str(), "r+b");
        if (file)
            std::fclose(file);
        else
            faults.push_back(paths::shownPath(path) + " cannot be written (" +
                             std::strerror(errno) +
                             "): nothing was done; run kvdcopy as a user who may write the "
                             "tables, such as a member of the group kvdquillmere");
    }
    return faults;
}

// What the open found that would leave a copy unrecorded (the journal or its folder this user
// cannot write, a settle that failed): refused before anything is copied.
bool refusesTables(const Table& settings, const Table& fileLog) {
    bool refused = false;
    for (const Table* table : {&settings, &fileLog}) {
        for (const std::string& fault : table->writeFaults()) {
            complain(fault + ": nothing was copied");
            refused = true;
        }
    }
    return refused;
}

// The file log's index missing or damaged: the rebuild an administrator can run on a server.
std::string indexAdvice(const std::string& dataDir) {
    const std::string log =
        paths::shownPath(paths::joinPath(paths::nativePath(dataDir), "FILELOG.DBF"));
    return " (rebuild it with: kvdtables index '" + log +
           "' FILENAME FILENAME, as a member of the group kvdquillmere while no window has the "
           "file log open)";
}

// Opens what the mode needs and runs it; a table that cannot open ends it with kCannotRun.
int openAndRun(const Options& options, extract::CopyRunner& copier, bool progressBar) {
    Table settings("settings table");
    Table fileLog("file log");
    try {
        openSettings(settings, options.dataDir);
        if (!options.assignments.empty()) return setSettings(settings, options.assignments);
        const std::vector<std::string> faults = settingsFaults(settings, options.dataDir);
        for (const std::string& fault : faults) complain(fault);
        if (!faults.empty()) return kCannotRun;
        openFileLog(fileLog, options.dataDir);
        if (!options.list && refusesTables(settings, fileLog)) return kCannotRun;
    } catch (const tables::IndexError& e) {
        complain(e.what() + indexAdvice(options.dataDir));
        return kCannotRun;
    } catch (const tables::TableError& e) {
        complain(e.what());
        return kCannotRun;
    }
    try {
        return run(options, settings, fileLog, copier, progressBar);
    } catch (const std::exception& e) {
        complain(e.what());
        return kCopyFailed;
    }
}

}  // namespace

int runCommand(const std::vector<std::string>& args, const std::string& programDir,
               extract::CopyRunner& copier, bool progressBar) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return kDone;
    }
    const Parsed parsed = parse(args, programDir);
    if (!parsed.options) {
        complain(parsed.fault);
        std::fputs(kUsage, stderr);
        return kCannotRun;
    }
    const Options& options = *parsed.options;
    if (options.version) {
        std::printf("kvdcopy %s (build %s)\n", KVD_VERSION, buildVersion());
        return kDone;
    }
    if (!options.list) {
        const std::vector<std::string> faults =
            unwritableTables(options.dataDir, options.assignments.empty());
        for (const std::string& fault : faults) complain(fault);
        if (!faults.empty()) return kCannotRun;
    }
    return openAndRun(options, copier, progressBar);
}

}  // namespace kvd::copytool
