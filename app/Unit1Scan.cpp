// The scan of the source directory into the grid table (LoadGrid): the working directory's
// "*.xml" files checked against the file log by the extract layer's scan.
#include <QDir>

#include "EngineDates.h"
#include "ExtractScan.h"
#include "PathText.h"
#include "Unit1.h"
#include "toolkit/DataSource.h"
#include "toolkit/FileListBox.h"
#include "toolkit/MemTable.h"

namespace {

using kvd::app::toDate;
using kvd::app::toQDate;
using kvd::toolkit::MemTable;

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
