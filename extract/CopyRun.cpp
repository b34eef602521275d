#include "CopyRun.h"

#include <optional>
#include <set>

#include "DateText.h"
#include "PathText.h"
#include "Table.h"
#include "TableError.h"

namespace kvd::extract {

namespace {

// The first count characters of UTF-8 text (a character is never split).
std::string firstCharacters(const std::string& text, size_t count) {
    size_t end = 0;
    for (size_t taken = 0; end < text.size() && taken < count; ++taken) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return text.substr(0, end);
}

size_t characterCount(const std::string& text) {
    size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// The source folder's extracts whose names the list cut to name: longer names beginning with it.
std::vector<std::string> namesCutTo(const std::string& name, const std::vector<DirEntry>& files) {
    std::vector<std::string> longer;
    for (const DirEntry& file : files)
        if (characterCount(file.name) > kListedNameLength &&
            firstCharacters(file.name, kListedNameLength) == name)
            longer.push_back(file.name);
    return longer;
}

}  // namespace

void RowList::add(const ScanRow& row) {
    ScanRow kept = row;
    kept.fileName = firstCharacters(row.fileName, kListedNameLength);
    m_rows.push_back(std::move(kept));
}

void CopyRunFace::editSettings(tables::Table& settings) {
    settings.edit();
}

void CopyRunFace::postSettings(tables::Table& settings) {
    settings.post();
}

bool fileLogLookup(tables::Table& fileLog, std::string_view fileName) {
    return fileLog.seek(fileName.substr(0, 256));
}

bool isSystemInterface(std::string_view pms) {
    return pms == "OnQ" || pms == "Corvessa";
}

void CopyRun::loadGrid(const std::string& copyFrom, bool listLogged) {
    scan(copyFrom, listLogged, nullptr);
}

void CopyRun::scan(const std::string& copyFrom, bool listLogged, const KnownVersions* known) {
    CopyRunFace& face = m_parts.face;
    m_parts.listed.clear();
    if (paths::namesExistingDirectory(copyFrom))
        m_parts.listing.enter(copyFrom);
    else
        face.message("Invalid Directory Path!");
    if (m_parts.listing.entryCount() == 0) face.error("No Files To Copy!");

    if (isSystemInterface(m_parts.settings.fieldText("PMS"))) {
        ScanRules rules;
        rules.listLogged = listLogged;
        rules.lastCopy = m_parts.settings.fieldDate("LASTCOPY");
        rules.today = m_today;
        rules.known = known;
        std::set<std::string> toldInvalid;  // a scan again after a rebuild tells each file once
        ScanSink sink;
        sink.invalidDate = [&](const DirEntry& entry) {
            if (toldInvalid.insert(entry.name).second) face.message("Invalid Date!");
        };
        sink.lookup = [&](const std::string& name) { return fileLogLookup(m_parts.fileLog, name); };
        sink.row = [&](const ScanRow& row) { m_parts.listed.add(row); };
        try {
            scanExtracts(m_parts.listing.scannedFolder(), m_parts.fileLog, rules, sink);
        } catch (const tables::IndexError& e) {
            // A damaged page met by a lookup: the index is derived from the log, so it is built
            // again (under the log's header lock, while others keep reading) and the scan starts
            // over. Without the right to write it, the fault stands as it is.
            m_parts.listed.clear();
            m_parts.fileLog.reindex();
            face.note(std::string("rebuilt the file log's index: ") + e.what());
            scanExtracts(m_parts.listing.scannedFolder(), m_parts.fileLog, rules, sink);
        }
    }
    m_parts.listed.scanned();
}

CopyOutcome CopyRun::copyListed(const std::string& copyFrom, const std::string& copyTo) {
    CopyOutcome outcome = CopyOutcome::NothingToCopy;
    const std::vector<ScanRow> rows = m_parts.listed.rows();
    if (!rows.empty())
        outcome = refusesTables() || refusesNames(rows, copyFrom)
                      ? CopyOutcome::Refused
                      : copyRows(rows, copyFrom, copyTo);
    if (outcome == CopyOutcome::Failed || outcome == CopyOutcome::Refused) return outcome;
    if (m_parts.listed.rows().empty()) m_parts.face.message("No Files To Copy!");
    return outcome;
}

// Files copied that the log could not record would be copied again and again: a table, index
// or journal this user cannot write, or a log whose settle failed, refuses the Copy before
// anything is copied.
bool CopyRun::refusesTables() {
    std::string faults;
    for (const tables::Table* table : {&m_parts.fileLog, &m_parts.settings})
        for (const std::string& fault : table->writeFaults()) faults += fault + "\n";
    if (faults.empty()) return false;
    m_parts.face.error("Nothing was copied: the tables cannot record the copy\n" + faults +
                       m_parts.face.tableAdvice());
    return true;
}

// Each name the file log could not store whole, with the reason, in one error message. A name
// cut to fit the list names no file, so its copy would fail after the others had been copied:
// it is refused by the full name of the file it was cut from.
bool CopyRun::refusesNames(const std::vector<ScanRow>& rows, const std::string& copyFrom) {
    std::string faults;
    std::optional<std::vector<DirEntry>> sourceFiles;  // read once, when a name may be cut
    for (const ScanRow& row : rows) {
        std::vector<std::string> names{row.fileName};
        if (characterCount(row.fileName) == kListedNameLength) {
            if (!sourceFiles) sourceFiles = enumerateExtracts(copyFrom);
            const std::vector<std::string> longer = namesCutTo(row.fileName, *sourceFiles);
            if (!longer.empty()) names = longer;
        }
        for (const std::string& name : names) {
            std::string fault = m_parts.fileLog.textFault("FILENAME", name);
            if (fault.empty() && name != row.fileName)
                fault = "the list keeps only " + std::to_string(kListedNameLength) +
                        " characters of a name";
            if (!fault.empty()) faults += name + ": " + fault + "\n";
        }
    }
    if (faults.empty()) return false;
    m_parts.face.error("Nothing was copied: the file log cannot record\n" + faults +
                       m_parts.face.refusalAdvice());
    return true;
}

// One job for every row; after a cancelled part only the files the job copied are recorded.
CopyOutcome CopyRun::copyRows(const std::vector<ScanRow>& rows, const std::string& copyFrom,
                              const std::string& copyTo) {
    CopyRunFace& face = m_parts.face;
    std::vector<std::string> sources;
    std::vector<std::optional<FileVersion>> versions;
    for (const ScanRow& row : rows) {
        sources.push_back(copyFrom + row.fileName);
        versions.push_back(row.version);
    }
    m_parts.listed.moveToLast();
    const auto job = m_parts.copier.start(std::move(sources), copyTo, std::move(versions));
    face.follow(*job);
    const CopyResult& result = job->wait();
    if (!result.succeeded) {
        face.error(result.message());
        face.beep();
        face.message("Problem Copying Files!");
        return CopyOutcome::Failed;
    }
    if (!result.cancelled) face.message(std::to_string(rows.size()) + " Files Copied!");
    recordCopied(rows, result.copied);

    face.editSettings(m_parts.settings);
    m_parts.settings.setFieldDate("LASTCOPY", m_today);
    face.postSettings(m_parts.settings);
    const bool cancelled = result.cancelled;
    // The copy has just found each copied file's version under its name: the scan after it
    // takes those instead of looking at the files again.
    KnownVersions copied;
    for (size_t i = 0; i < result.copied.size(); ++i)
        copied.emplace(rows[result.copied[i]].fileName, result.copiedVersions[i]);
    scan(copyFrom, true, &copied);
    return cancelled ? CopyOutcome::Cancelled : CopyOutcome::Copied;
}

// One record per copied row, rewritten when the lookup finds the name; all of them as one
// batch, with one set of flushes. A failure keeps the records posted before it, with their
// keys: the batch is ended on the way out, and what even that cannot write the next open
// settles.
void CopyRun::recordCopied(const std::vector<ScanRow>& rows, const std::vector<size_t>& copied) {
    tables::Table& log = m_parts.fileLog;
    const std::set<size_t> wanted(copied.begin(), copied.end());
    if (wanted.empty()) return;
    try {
        log.beginBatch();
        for (size_t i = 0; i < rows.size(); ++i) {
            if (!wanted.count(i)) continue;
            const ScanRow& row = rows[i];
            if (fileLogLookup(log, row.fileName))
                log.edit();
            else
                log.append();
            log.setFieldDate("DATE", row.date);
            log.setFieldText("FILENAME", row.fileName);
            log.setFieldText("FILCREATED", tables::formatDateText(row.filCreated.date));
            log.setFieldText("COPIED", "YES");
            log.post();
        }
        log.endBatch();
    } catch (...) {
        try {
            log.cancel();  // the record that failed is never posted
            log.endBatch();
        } catch (...) {
            // the first failure is the one to report
        }
        throw;
    }
}

}  // namespace kvd::extract
