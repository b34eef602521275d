// The copy run: the scan of the source folder into the listed rows, and the copy of those rows
// to the destination with their file-log records and the LASTCOPY stamp. The window's scan and
// Copy button and the command line's kvdcopy both run it, so they list, copy, record and say
// the same. It opens nothing itself: both tables come open (the file log on its tag FILENAME).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "CopyJob.h"
#include "Date.h"
#include "ExtractScan.h"

namespace kvd::tables {
class Table;
}

namespace kvd::extract {

// The listed rows keep this many characters of a name, as the window's grid does.
constexpr size_t kListedNameLength = 25;

// Where the scan's rows wait for the copy: the window's grid, which the user may thin.
class ListedRows {
public:
    virtual ~ListedRows() = default;
    virtual void clear() = 0;                  // every row dropped (the grid is closed)
    virtual void add(const ScanRow& row) = 0;  // the name cut to kListedNameLength
    // In the order listed, names as kept; the current row stays where it is.
    virtual std::vector<ScanRow> rows() const = 0;
    virtual void scanned() {}     // the scan has ended (the grid makes its first row current)
    virtual void moveToLast() {}  // the copy's walk through the rows leaves the last one current
};

// Rows held in memory, for a run without a grid.
class RowList : public ListedRows {
public:
    void clear() override { m_rows.clear(); }
    void add(const ScanRow& row) override;
    std::vector<ScanRow> rows() const override { return m_rows; }

private:
    std::vector<ScanRow> m_rows;
};

// The source folder's "*.xml" entries as a file list holds them.
class SourceListing {
public:
    virtual ~SourceListing() = default;
    // Points the list at an existing directory; the scan enumerates that directory from now on.
    virtual void enter(const std::string& dir) = 0;
    virtual size_t entryCount() = 0;
    virtual std::string scannedFolder() = 0;
};

// A list read afresh on every count, for a run without a window ("." until entered).
class FolderListing : public SourceListing {
public:
    void enter(const std::string& dir) override { m_dir = dir; }
    size_t entryCount() override { return countFiles(m_dir, "*.xml"); }
    std::string scannedFolder() override { return m_dir; }

private:
    std::string m_dir = ".";
};

// What the run shows and asks of the one who runs it.
class CopyRunFace {
public:
    virtual ~CopyRunFace() = default;
    virtual void message(const std::string& text) = 0;  // a plain message
    virtual void error(const std::string& text) = 0;    // an error message
    virtual void beep() = 0;
    // A line for the program's output, not shown to the clerk: what the run mended on its way.
    virtual void note(const std::string& text) = 0;
    // Shows the started job's progress until it has ended; may cancel it.
    virtual void follow(CopyJob& job) = 0;
    // The settings record is put into edit and posted through here (the window's bound boxes
    // write their text into it first and show it afterwards).
    virtual void editSettings(tables::Table& settings);
    virtual void postSettings(tables::Table& settings);
    // The last line of the refusal of names the file log cannot hold: how to get past it.
    virtual std::string refusalAdvice() const { return "Rename the file, then copy again."; }
    // The same for tables that cannot record a copy.
    virtual std::string tableAdvice() const {
        return "Ask the administrator to let you write the tables (kvdtables check, then "
               "kvdtables reindex for a damaged index), then copy again.";
    }
};

// Refused: a listed name the file log could not record whole, or tables that cannot record the
// copy, so nothing was copied.
enum class CopyOutcome { NothingToCopy, Copied, Cancelled, Refused, Failed };

struct CopyRunParts {
    tables::Table& settings;  // open, on its settings record
    tables::Table& fileLog;   // open on its tag FILENAME
    ListedRows& listed;
    SourceListing& listing;
    CopyRunFace& face;
    CopyRunner& copier;
};

class CopyRun {
public:
    // today: the DATE of newly listed files and the LASTCOPY a copy stamps.
    CopyRun(const CopyRunParts& parts, tables::Date today) : m_parts(parts), m_today(today) {}

    // The scan of copyFrom: listed rows for the files the log does not hold ("No") and, with
    // listLogged, for logged files stamped on or after LASTCOPY ("Yes"). Its messages: "Invalid
    // Directory Path!", the error "No Files To Copy!" for an empty list, "Invalid Date!" per file.
    void loadGrid(const std::string& copyFrom, bool listLogged);

    // Copies every listed row from copyFrom (joined to each name as it stands) to copyTo in one
    // job; records the files copied in the file log, stamps LASTCOPY and scans again. Refuses,
    // before copying anything, when the log's FILENAME cannot hold a listed name whole (a
    // character its code page lacks, or too long, which a name the list cut always is). A failed
    // copy writes nothing to either table.
    // "No Files To Copy!" when the list is, or ends, empty. Errors of the table engine pass
    // through at the failing step; a log record they leave half written is dropped first.
    CopyOutcome copyListed(const std::string& copyFrom, const std::string& copyTo);

private:
    void scan(const std::string& copyFrom, bool listLogged, const KnownVersions* known);
    bool refusesTables();
    bool refusesNames(const std::vector<ScanRow>& rows, const std::string& copyFrom);
    CopyOutcome copyRows(const std::vector<ScanRow>& rows, const std::string& copyFrom,
                         const std::string& copyTo);
    void recordCopied(const std::vector<ScanRow>& rows, const std::vector<size_t>& copied);

    CopyRunParts m_parts;
    tables::Date m_today;
};

// The file-log lookup: exact seek of the name (its first 256 characters) on the selected tag;
// found leaves that record current.
bool fileLogLookup(tables::Table& fileLog, std::string_view fileName);

// The text an interface setting (PMS) must hold for the scan to list anything.
bool isSystemInterface(std::string_view pms);

}  // namespace kvd::extract
