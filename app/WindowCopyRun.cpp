/*
 * Lets the copy run work on the window's own widgets: three adapters stand between
 * kvd::extract::CopyRun and the grid table, the hidden file list, and the message boxes with the
 * settings' bound source. The constructor first builds Parts, which owns the adapters, then the
 * run, which is given them by way of CopyRunParts. Scanned rows go into the grid through add() and
 * come back out of it through rows(), so between a listing and a copy the grid itself is the list
 * of files.
 */
#include "WindowCopyRun.h"

#include <QDir>

#include "CopyProgressDialog.h"
#include "EngineDates.h"
#include "TableError.h"
#include "toolkit/DataSource.h"
#include "toolkit/FileListBox.h"
#include "toolkit/MemTable.h"

namespace kvd::app {

namespace {

using kvd::extract::ScanRow;
using kvd::toolkit::MemTable;

QDateTime toQDateTime(const kvd::extract::LocalDateTime& t) {
    return QDateTime(toQDate(t.date), QTime(t.hour, t.minute, t.second));
}

// The grid table kbmMemTable_Import: closed while empty, opened by its first row.
class GridRows : public kvd::extract::ListedRows {
public:
    explicit GridRows(MemTable& grid) : m_grid(grid) {}

    void clear() override { m_grid.close(); }
    // The first row opens the table, so after clear() a scan that finds nothing leaves it closed;
    // the other methods here test active() for that reason.
    void add(const ScanRow& row) override {
        if (!m_grid.active()) m_grid.open();
        m_grid.append();
        m_grid.setFieldDate(QStringLiteral("DATE"), toQDate(row.date));
        m_grid.setFieldText(QStringLiteral("FILENAME"), QString::fromStdString(row.fileName));
        m_grid.setFieldDateTime(QStringLiteral("FILCREATED"), toQDateTime(row.filCreated));
        m_grid.setFieldText(QStringLiteral("COPIED"),
                            row.logged ? QStringLiteral("Yes") : QStringLiteral("No"));
        m_grid.post();
    }
    std::vector<ScanRow> rows() const override {
        std::vector<ScanRow> rows;
        if (!m_grid.active()) return rows;
        const auto at = [this](const char* name) {
            return size_t(m_grid.fieldByName(QLatin1String(name))->index());
        };
        // The column positions are looked up once, before the loop, and serve for every row.
        const size_t date = at("DATE"), name = at("FILENAME"), created = at("FILCREATED"),
                     copied = at("COPIED");
        // The grid keeps no versions (the clerk may copy long after the listing): the copy
        // finds each file's when it begins.
        for (int i = 0; i < m_grid.recordCount(); ++i) {
            const MemTable::Row& row = m_grid.row(i);
            // Undoes what add() wrote: only the exact text "Yes" reads back as logged, and
            // FILCREATED gives back its date without the time of day.
            rows.push_back({toDate(row[date].toDate()),
                            row[name].toString().toStdString(),
                            {toDate(row[created].toDate())},
                            row[copied].toString() == QLatin1String("Yes"),
                            std::nullopt});
        }
        return rows;
    }
    void moveToLast() override {
        if (!m_grid.active()) return;
        for (m_grid.first(); !m_grid.eof();) m_grid.next();
    }
    void scanned() override {
        if (m_grid.active() && m_grid.recNo() >= 1) m_grid.first();
    }

private:
    MemTable& m_grid;
};

// FileListBox1: pointing it at the folder makes that the working directory, which the scan
// enumerates; it reads the folder again only when its folder or mask changes.
class FileListListing : public kvd::extract::SourceListing {
public:
    explicit FileListListing(kvd::toolkit::FileListBox& list) : m_list(list) {}

    void enter(const std::string& dir) override {
        // The mask is set before the folder, so the new folder is listed with *.xml from the
        // start.
        m_list.setMask(QStringLiteral("*.xml"));
        m_list.setDirectory(QString::fromStdString(dir));
    }
    size_t entryCount() override { return size_t(m_list.itemCount()); }
    // Answers with the process's working directory, so it holds only after enter() and until
    // something else changes that directory.
    std::string scannedFolder() override { return QDir::currentPath().toStdString(); }

private:
    kvd::toolkit::FileListBox& m_list;
};

class WindowFace : public kvd::extract::CopyRunFace {
public:
    explicit WindowFace(const WindowCopyRunParts& parts) : m_parts(parts) {}

    void message(const std::string& text) override {
        m_parts.services.messages->message(QString::fromStdString(text));
    }
    void error(const std::string& text) override {
        m_parts.services.messages->error(QString::fromStdString(text));
    }
    void beep() override { m_parts.services.messages->beep(); }
    // The text goes in as an argument, not as the format, so a % in a file name is printed as it
    // stands.
    void note(const std::string& text) override { qWarning("%s", text.c_str()); }
    // The window waits here while its modal progress window polls the job.
    void follow(kvd::extract::CopyJob& job) override {
        CopyProgressDialog progress(job, m_parts.window);
        progress.runModal();
    }
    // The stamp comes after the files are copied and recorded: a record held elsewhere must not
    // read as a failed copy.
    void editSettings(kvd::tables::Table&) override {
        try {
            // The edit goes through the bound source, not the table passed in. A failure is thrown
            // on as a plain TableError with the longer text, whatever derived type was caught.
            m_parts.boundSettings.edit();
        } catch (const kvd::tables::TableError& e) {
            throw kvd::tables::TableError(
                std::string(e.what()) +
                ".\nThe files were copied and recorded; only the last copy date was not set.");
        }
    }
    void postSettings(kvd::tables::Table&) override { m_parts.boundSettings.post(); }
    std::string refusalAdvice() const override {
        return "Remove the row with Ctrl+Delete or rename the file, then copy again.";
    }

private:
    const WindowCopyRunParts& m_parts;
};

}  // namespace

// The order of the members matters: given comes first because face keeps a reference to it. That
// reference must be to this copy, hence this->given, since the caller's struct may be a temporary,
// as in TForm1::LoadGrid. The tables and widgets that given refers to are not copied and must
// outlive the run.
struct WindowCopyRun::Parts {
    explicit Parts(const WindowCopyRunParts& given)
        : given(given),
          rows(given.grid),
          listing(given.fileList),
          face(this->given),
          copier(given.services.copier ? given.services.copier
                                       : std::make_shared<kvd::extract::CopyRunner>()) {}
    WindowCopyRunParts given;
    GridRows rows;
    FileListListing listing;
    WindowFace face;
    // The copier supplied by the services if there is one, otherwise a CopyRunner made for this
    // run alone.
    std::shared_ptr<kvd::extract::CopyRunner> copier;
};

WindowCopyRun::WindowCopyRun(const WindowCopyRunParts& parts)
    : m_parts(std::make_unique<Parts>(parts)) {
    // Built after m_parts, whose adapters it is handed. The clock is read once, here, so a run
    // kept past midnight still has the earlier date.
    m_run = std::make_unique<kvd::extract::CopyRun>(
        kvd::extract::CopyRunParts{parts.settings, parts.fileLog, m_parts->rows, m_parts->listing,
                                   m_parts->face, *m_parts->copier},
        toDate(parts.services.clock->today()));
}

// Defined here because unique_ptr needs the complete Parts to delete it. m_run, declared last, is
// destroyed before the adapters it was given.
WindowCopyRun::~WindowCopyRun() = default;

}  // namespace kvd::app
