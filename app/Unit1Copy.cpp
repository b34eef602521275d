// The Copy button (BitBtn1Click): the grid's files copied to the destination by the extract
// layer's copy job behind its progress window, then recorded in the file log, LASTCOPY stamped
// and the source directory scanned again.
#include <set>

#include "CopyJob.h"
#include "CopyProgressDialog.h"
#include "EngineDates.h"
#include "Unit1.h"
#include "toolkit/DataSource.h"
#include "toolkit/MemTable.h"

namespace {

using kvd::app::toDate;
using kvd::toolkit::MemTable;

std::vector<std::string> sourceList(MemTable& grid, const QString& copyFromPath) {
    std::vector<std::string> sources;
    grid.first();
    while (!grid.eof()) {
        sources.push_back((copyFromPath + grid.fieldText(QStringLiteral("FILENAME"))).toStdString());
        grid.next();
    }
    return sources;
}

// The copy job run behind its modal progress window; the handler waits here.
kvd::extract::CopyResult copyWithProgress(TForm1& form, std::vector<std::string> sources) {
    auto copier = form.services().copier;
    if (!copier) copier = std::make_shared<kvd::extract::CopyRunner>();
    const auto job = copier->start(std::move(sources), form.copyToPath().toStdString());
    kvd::app::CopyProgressDialog progress(*job, &form);
    return progress.runModal();
}

// Every row whose FILENAME the file log could not store whole, with the reason; the grid's
// current row stays where it is.
QStringList namesTheLogCannotHold(const MemTable& grid, const kvd::tables::Table& log) {
    const size_t field = static_cast<size_t>(grid.fieldByName(QStringLiteral("FILENAME"))->index());
    QStringList faults;
    for (int row = 0; row < grid.recordCount(); ++row) {
        const QString name = grid.row(row).at(field).toString();
        const std::string fault = log.textFault("FILENAME", name.toStdString());
        if (!fault.empty()) faults << name + QStringLiteral(": ") + QString::fromStdString(fault);
    }
    return faults;
}

QString refusal(const QStringList& faults) {
    return QStringLiteral("Nothing was copied: the file log cannot record\n") + faults.join(u'\n') +
           QStringLiteral("\nRemove the row with Ctrl+Delete or rename the file, then copy again.");
}

// The log record of the grid's current row: the one the lookup finds rewritten, else appended.
void writeLogRecord(TForm1& form, MemTable& grid, kvd::tables::Table& log) {
    const QString name = grid.fieldText(QStringLiteral("FILENAME"));
    if (form.FileLogLookup(name))
        log.edit();
    else
        log.append();
    log.setFieldDate("DATE", toDate(grid.fieldDate(QStringLiteral("DATE"))));
    log.setFieldText("FILENAME", name.toStdString());
    log.setFieldText("FILCREATED", grid.fieldText(QStringLiteral("FILCREATED")).toStdString());
    log.setFieldText("COPIED", "YES");
    log.post();
}

// A record left half written would be posted by the log's next seek or append: drop it.
void cancelPending(kvd::tables::Table& log) noexcept {
    try {
        if (log.active() && log.state() != kvd::tables::RecordState::Browse) log.cancel();
    } catch (...) {
        // The record is dropped before its lock is released; the first error is the one shown.
    }
}

}  // namespace

// Step 6: one file-log record per copied row, rewritten when the lookup finds the name.
void TForm1::recordCopiedRows(const std::set<size_t>& copied) {
    MemTable& grid = *kbmMemTable_Import;
    try {
        grid.first();
        for (size_t row = 0; !grid.eof(); ++row, grid.next()) {
            if (copied.count(row)) writeLogRecord(*this, grid, *AdsFileLog);
        }
    } catch (...) {
        cancelPending(*AdsFileLog);
        DataSource3->dataSetChanged();
        throw;
    }
    DataSource3->dataSetChanged();
}

// Steps 2 to 8 of Copy, refused before anything is copied when the log cannot record a name.
// After a cancelled part only the files the job copied are recorded.
void TForm1::copyGridFiles() {
    const kvd::app::Services& services = m_services;
    const QStringList unrecordable = namesTheLogCannotHold(*kbmMemTable_Import, *AdsFileLog);
    if (!unrecordable.isEmpty()) {
        services.messages->error(refusal(unrecordable));
        return;
    }
    std::vector<std::string> sources = sourceList(*kbmMemTable_Import, CopyFromPath);
    const size_t rowCount = sources.size();
    const kvd::extract::CopyResult result = copyWithProgress(*this, std::move(sources));
    if (!result.succeeded) {
        services.messages->error(QString::fromStdString(result.message()));
        services.messages->beep();
        services.messages->message(QStringLiteral("Problem Copying Files!"));
        return;
    }
    if (!result.cancelled)
        services.messages->message(QString::number(rowCount) + QStringLiteral(" Files Copied!"));
    recordCopiedRows(std::set<size_t>(result.copied.begin(), result.copied.end()));

    DataSource1->edit();
    DataSource1->setFieldDate(QStringLiteral("LASTCOPY"), toDate(services.clock->today()));
    DataSource1->post();
    LoadGrid(QStringLiteral("1"));
}

void TForm1::BitBtn1Click() {
    if (kbmMemTable_Import->recNo() != -1) copyGridFiles();
    if (kbmMemTable_Import->recNo() == -1)
        m_services.messages->message(QStringLiteral("No Files To Copy!"));
}
