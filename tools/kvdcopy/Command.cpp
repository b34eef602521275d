#include "Command.h"

#include <cstdio>
#include <optional>

#include "CopyRun.h"
#include "DateText.h"
#include "PathText.h"
#include "Table.h"
#include "TableError.h"
#include "TerminalFace.h"

namespace kvd::copytool {

namespace {

using tables::Table;

constexpr const char* kUsage =
    "usage: kvdcopy [--list] [--data DIR]\n"
    "  copies the extract files not yet copied, as the window's Copy does, and records them\n"
    "  --list      prints the files that would be copied (DATE, FILENAME, FILCREATED, COPIED,\n"
    "              tab-separated) and copies nothing\n"
    "  --data DIR  the folder of RNQSYS.DBF and FILELOG.DBF (default: kvdcopy's own folder)\n";

struct Options {
    bool list = false;
    std::string dataDir;
};

std::optional<Options> parse(const std::vector<std::string>& args, const std::string& programDir) {
    Options options;
    options.dataDir = programDir;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--list")
            options.list = true;
        else if (args[i] == "--data" && i + 1 < args.size() && !args[i + 1].empty())
            options.dataDir = args[++i];
        else
            return std::nullopt;
    }
    return options;
}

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
}

void openFileLog(Table& fileLog, const std::string& dataDir) {
    fileLog.setDatabaseName(dataDir);
    fileLog.setTableName("FILELOG.DBF");
    fileLog.setIndexName("FILENAME");
    fileLog.open();
}

// Each reason the settings record gives for not running, one line apiece.
std::vector<std::string> settingsFaults(const Table& settings, const std::string& dataDir) {
    const std::string where = " in the settings table RNQSYS.DBF in " + dataDir;
    if (settings.eof()) return {"no location code: there is no settings record" + where};
    std::vector<std::string> faults;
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

int run(const Options& options, Table& settings, Table& fileLog, extract::CopyRunner& copier,
        bool progressBar) {
    const std::string copyFrom = settings.fieldText("COPYFROM");
    const std::string copyTo = settings.fieldText("COPYTO");
    TerminalFace face(progressBar);
    extract::RowList rows;
    extract::FolderListing listing;
    extract::CopyRun copyRun({settings, fileLog, rows, listing, face, copier},
                             tables::todayLocal());
    copyRun.loadGrid(copyFrom, true);
    if (options.list) {
        printRows(rows.rows());
        return kDone;
    }
    const extract::CopyOutcome outcome = copyRun.copyListed(copyFrom, copyTo);
    const bool copied =
        outcome != extract::CopyOutcome::Failed && outcome != extract::CopyOutcome::Refused;
    return copied ? kDone : kCopyFailed;
}

}  // namespace

int runCommand(const std::vector<std::string>& args, const std::string& programDir,
               extract::CopyRunner& copier, bool progressBar) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return kDone;
    }
    const std::optional<Options> options = parse(args, programDir);
    if (!options) {
        std::fputs(kUsage, stderr);
        return kCannotRun;
    }
    Table settings("settings table");
    Table fileLog("file log");
    try {
        openSettings(settings, options->dataDir);
        const std::vector<std::string> faults = settingsFaults(settings, options->dataDir);
        for (const std::string& fault : faults) complain(fault);
        if (!faults.empty()) return kCannotRun;
        openFileLog(fileLog, options->dataDir);
    } catch (const tables::IndexError& e) {
        // The window's start-up rebuilds a missing or unreadable index; a copy beside it does not.
        complain(std::string(e.what()) + " (starting the window once rebuilds the index)");
        return kCannotRun;
    } catch (const tables::TableError& e) {
        complain(e.what());
        return kCannotRun;
    }
    try {
        return run(*options, settings, fileLog, copier, progressBar);
    } catch (const std::exception& e) {
        complain(e.what());
        return kCopyFailed;
    }
}

}  // namespace kvd::copytool
