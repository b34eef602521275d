// The start-up when the window is first shown, the first-run set-up, the file log's index
// rebuild and the file-log lookup. Both tables are opened here once, shared, in DataPath.
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "CopyRun.h"
#include "PathText.h"
#include "TableError.h"
#include "Unit1.h"
#include "toolkit/DBEdit.h"
#include "toolkit/DataSource.h"
#include "toolkit/PageControl.h"

namespace {

const char* const kFileLogIndex = "FileLog.CDX";

bool existsIn(const QString& dir, const char* name) {
    return kvd::paths::findIgnoringCase(dir.toStdString(), name).has_value();
}

bool isEmptyText(const QString& text) {
    return text.trimmed().isEmpty();
}

// What the start-up did to the file log's index, for whoever reads the program's output (a
// terminal, the desktop session's journal): the window itself shows nothing of it.
void reportIndex(const QString& dataPath, const QString& what) {
    qWarning("kvd-quillmere: %s", qUtf8Printable(dataPath + "FILELOG.CDX " + what));
}

}  // namespace

void TForm1::FormShow() {
    DataSource1->close();
    DataPath = QFileInfo(m_services.programFilePath).absolutePath() + u'/';
    AdsRNQSys->setDatabaseName(DataPath.toStdString());
    DataSource1->open();
    // The index is looked for beside the table, whatever the start-up directory is.
    if (!existsIn(DataPath, kFileLogIndex)) {
        IndexFiles();
        reportIndex(DataPath, QStringLiteral("was missing: made it with the tag FILENAME"));
    }
    openFileLog();
    CopyFromPath = DataSource1->fieldText(QStringLiteral("COPYFROM"));
    CopyToPath = DataSource1->fieldText(QStringLiteral("COPYTO"));
    if (isEmptyText(DataSource1->fieldText(QStringLiteral("LOCCODE")))) SetLoccode();
    if (kvd::paths::namesExistingDirectory(CopyFromPath.toStdString()) &&
        !isEmptyText(DataSource1->fieldText(QStringLiteral("LOCCODE")))) {
        LoadGrid(QStringLiteral("1"));
    }
    if (!kvd::paths::namesExistingDirectory(CopyFromPath.toStdString())) {
        m_services.messages->beep();
        m_services.messages->message(QStringLiteral("Invalid Directory!"));
        RzPageControl1->setActivePageIndex(1);
        DataSource1->edit();
        DBEdit3->setFocus();
    }
}

void TForm1::openFileLog() {
    const auto open = [this] {
        DataSource3->close();
        AdsFileLog->setDatabaseName(DataPath.toStdString());
        AdsFileLog->setIndexName("FILENAME");
        DataSource3->open();
        // What the open settled after a stopped writer, for whoever reads the program's output.
        for (const auto& line : AdsFileLog->settled()) qWarning("%s", line.c_str());
    };
    try {
        open();
        healStaleFileLogIndex();
    } catch (const kvd::tables::IndexError& e) {
        // An index that is unreadable, damaged or lacks the tag is derived data: rebuild it
        // once. Any other fault (no table, a damaged or locked table) is reported as it is.
        IndexFiles();
        reportIndex(DataPath, QStringLiteral("could not be used (%1): rebuilt it")
                                  .arg(QString::fromStdString(e.what())));
        open();
    }
}

// An index another program left behind its table (records appended without their keys) is
// rebuilt once. The last record's key tells in a few page reads; counting the keys would walk
// the whole tag at every start. While anyone else has the log open their update may be in
// flight, and the rebuild, which needs the log to itself, is left for a later start.
void TForm1::healStaleFileLogIndex() {
    const uint32_t records = AdsFileLog->recordCount();
    if (records == 0 ? AdsFileLog->keyCount() == 0 : AdsFileLog->tagHolds(records)) return;
    const QString stale = QStringLiteral("lacked keys of records another program appended");
    try {
        IndexFiles();
        reportIndex(DataPath, stale + QStringLiteral(": rebuilt it"));
    } catch (const kvd::tables::InUseError&) {
        reportIndex(DataPath, stale + QStringLiteral(": another program has the file log open, "
                                                     "so a later start rebuilds it"));
    }
    AdsFileLog->setIndexName("FILENAME");
    DataSource3->open();
}

void TForm1::SetLoccode() {
    RzPageControl1->setActivePageIndex(1);
    DataSource1->edit();
    if (DataSource1->fieldText(QStringLiteral("COPYTO")).isEmpty())
        DataSource1->setFieldText(QStringLiteral("COPYTO"), QStringLiteral("A:\\"));
    DBEdit1->setFocus();
}

// A stale index has every tag rebuilt (other programs' tags are as stale as ours); a tag this
// engine cannot rebuild is left as it is, and FILENAME alone made anew.
void TForm1::addOrRebuildFileNameTag() {
    const auto tags = AdsFileLog->tagNames();
    if (std::find(tags.begin(), tags.end(), "FILENAME") != tags.end()) {
        try {
            AdsFileLog->reindex();
            return;
        } catch (const kvd::tables::IndexError&) {
            throw;
        } catch (const kvd::tables::TableError&) {
        }
    }
    AdsFileLog->addIndex("FILENAME", "FILENAME");
}

// Adds (or rebuilds) the tag FILENAME with the log held exclusively, keeping every other tag;
// only an index that cannot be read at all is made afresh.
void TForm1::IndexFiles() {
    DataSource3->close();
    AdsFileLog->setDatabaseName(DataPath.toStdString());
    AdsFileLog->setIndexName("");  // the tag may be missing: open in physical order
    AdsFileLog->setExclusive(true);
    try {
        try {
            DataSource3->open();
        } catch (const kvd::tables::IndexError&) {
            // Nothing in it can be kept. The open had both files to itself, so nobody else uses
            // the index. Emptied, not deleted: a clerk may not delete another's file in the
            // shared folder, and the file keeps its group and mode; the next open fills it.
            if (const auto old =
                    kvd::paths::findIgnoringCase(DataPath.toStdString(), "filelog.cdx")) {
                QFile index(
                    QString::fromStdString(kvd::paths::joinPath(DataPath.toStdString(), *old)));
                if (!index.resize(0)) index.remove();
            }
            DataSource3->open();
        }
        addOrRebuildFileNameTag();
    } catch (...) {
        DataSource3->close();
        AdsFileLog->setExclusive(false);
        throw;
    }
    DataSource3->close();
    AdsFileLog->setExclusive(false);
}

bool TForm1::FileLogLookup(const QString& fileName) {
    const bool found = kvd::extract::fileLogLookup(*AdsFileLog, fileName.toStdString());
    DataSource3->dataSetChanged();
    return found;
}
