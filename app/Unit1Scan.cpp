// The scan of the source directory into the grid table (LoadGrid), and the Copy button
// (BitBtn1Click), which copies the grid's files with the extract layer's copy job.
#include <QDir>
#include <set>

#include "CopyJob.h"
#include "CopyProgressDialog.h"
#include "ExtractScan.h"
#include "PathText.h"
#include "Unit1.h"
#include "toolkit/DataSource.h"
#include "toolkit/FileListBox.h"
#include "toolkit/MemTable.h"

namespace {

using kvd::tables::Date;
using kvd::toolkit::MemTable;

QDate toQDate(Date d) { return d.isNull() ? QDate() : QDate(d.year, d.month, d.day); }
Date toDate(const QDate& d) { return d.isValid() ? Date{d.year(), d.month(), d.day()} : Date{}; }

QDateTime toQDateTime(const kvd::extract::LocalDateTime& t) {
    return QDateTime(toQDate(t.date), QTime(t.hour, t.minute, t.second));
}

void appendRow(MemTable& grid, const kvd::extract::ScanRow& row) {
    if (!grid.active()) grid.open();
    grid.append();
    grid.setFieldDate(QStringLiteral("DATE"), toQDate(row.date));
    grid.setFieldText(QStringLiteral("FILENAME"), QString::fromStdString(row.fileName));
    grid.setFieldDateTime(QStringLiteral("FILCREATED"), toQDateTime(row.filCreated));
    grid.setFieldText(QStringLiteral("COPIED"),
                      row.logged ? QStringLiteral("Yes") : QStringLiteral("No"));
    grid.post();
}

// Step 5 of the scan: the working directory's "*.xml" files into the grid table.
void listExtracts(TForm1& form, const QString& Mode) {
    const kvd::app::Services& services = form.services();
    kvd::extract::ScanRules rules;
    rules.listLogged = Mode == QLatin1String("1");
    rules.lastCopy = form.AdsRNQSys->fieldDate("LASTCOPY");
    rules.today = toDate(services.clock->today());

    kvd::extract::ScanSink sink;
    sink.invalidDate = [&](const kvd::extract::DirEntry&) {
        services.messages->message(QStringLiteral("Invalid Date!"));
    };
    sink.lookup = [&](const std::string& name) {
        return form.FileLogLookup(QString::fromStdString(name));
    };
    sink.row = [&](const kvd::extract::ScanRow& row) { appendRow(*form.kbmMemTable_Import, row); };
    kvd::extract::scanExtracts(QDir::currentPath().toStdString(), *form.AdsFileLog, rules, sink);
}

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

}  // namespace

void TForm1::LoadGrid(const QString& Mode) {
    kbmMemTable_Import->close();
    if (kvd::paths::namesExistingDirectory(CopyFromPath.toStdString())) {
        FileListBox1->setMask(QStringLiteral("*.xml"));
        FileListBox1->setDirectory(CopyFromPath);
    } else {
        m_services.messages->message(QStringLiteral("Invalid Directory Path!"));
    }
    if (FileListBox1->itemCount() == 0)
        m_services.messages->error(QStringLiteral("No Files To Copy!"));

    const QString pms = DataSource1->fieldText(QStringLiteral("PMS"));
    if (pms == QLatin1String("OnQ") || pms == QLatin1String("Corvessa")) listExtracts(*this, Mode);

    if (kbmMemTable_Import->active() && kbmMemTable_Import->recNo() >= 1)
        kbmMemTable_Import->first();
}

// Step 6: one file-log record per copied row, rewritten when the lookup finds the name.
void TForm1::recordCopiedRows(const std::set<size_t>& copied) {
    MemTable& grid = *kbmMemTable_Import;
    kvd::tables::Table& log = *AdsFileLog;
    grid.first();
    for (size_t row = 0; !grid.eof(); ++row, grid.next()) {
        if (!copied.count(row)) continue;
        const QString name = grid.fieldText(QStringLiteral("FILENAME"));
        if (FileLogLookup(name))
            log.edit();
        else
            log.append();
        log.setFieldDate("DATE", toDate(grid.fieldDate(QStringLiteral("DATE"))));
        log.setFieldText("FILENAME", name.toStdString());
        log.setFieldText("FILCREATED", grid.fieldText(QStringLiteral("FILCREATED")).toStdString());
        log.setFieldText("COPIED", "YES");
        log.post();
    }
    DataSource3->dataSetChanged();
}

// Steps 2 to 8 of Copy. After a cancelled part only the files the job copied are recorded.
void TForm1::copyGridFiles() {
    const kvd::app::Services& services = m_services;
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
