/*
 * Prepares a test's folder by running the kvdtables program as a child process. Row data is turned
 * into tab-separated UTF-8 text, and create() first makes the table and then feeds that text to a
 * second run through standard input. A nonzero result of either run becomes an exception that
 * carries the program's output.
 */
#include "DataFolder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <stdexcept>

namespace kvd::testing {

namespace {

const char* const kSettingsFields =
    "LOCCODE C(10), PMS C(10), LASTCOPY D, COPYFROM C(254), COPYTO C(254)";
const char* const kFileLogFields = "DATE D, FILENAME C(25), FILCREATED C(8), COPIED C(3)";

void create(const QString& file, const QString& fields, const QByteArray& rows) {
    QString out;
    if (runKvdtables({QStringLiteral("create"), file, fields}, {}, &out) != 0)
        throw std::runtime_error("kvdtables create failed: " + out.toStdString());
    // An empty table is a valid result: without rows the append run is skipped.
    if (!rows.isEmpty() && runKvdtables({QStringLiteral("append"), file}, rows, &out) != 0)
        throw std::runtime_error("kvdtables append failed: " + out.toStdString());
}

}  // namespace

int runKvdtables(const QStringList& arguments, const QByteArray& input, QString* output) {
    QProcess process;
    // Error text lands in the same output, so the exceptions thrown by create() can show it.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(KVDTABLES_EXE), arguments);
    process.write(input);
    // Signals end of input; a child reading to the end would otherwise keep waiting.
    process.closeWriteChannel();
    process.waitForFinished(30000);
    if (output) *output = QString::fromUtf8(process.readAll());
    // A crash has no usable exit code; -1 makes it fail the callers' comparison with 0.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

DataFolder::DataFolder() : m_startDir(QDir::currentPath()) {}

// This body runs before m_dir is destroyed, so the process has left the temporary folder by the
// time it is removed.
DataFolder::~DataFolder() {
    QDir::setCurrent(m_startDir);
}

QString DataFolder::path() const {
    return m_dir.path() + u'/';
}

void DataFolder::createSettings(const QList<SettingsRow>& rows) {
    QByteArray tsv;
    for (const SettingsRow& r : rows) {
        // The order must match kSettingsFields.
        tsv += QStringList{r.loccode, r.pms, r.lastcopy, r.copyfrom, r.copyto}.join(u'\t').toUtf8();
        tsv += '\n';
    }
    create(file(QStringLiteral("RNQSYS.DBF")), QString::fromLatin1(kSettingsFields), tsv);
}

void DataFolder::createFileLog(const QStringList& tsvRows, const QString& fields) {
    QByteArray tsv;
    for (const QString& row : tsvRows) tsv += row.toUtf8() + '\n';
    create(file(QStringLiteral("FILELOG.DBF")),
           fields.isEmpty() ? QString::fromLatin1(kFileLogFields) : fields, tsv);
}

QString DataFolder::makeDir(const QString& name) {
    QDir(m_dir.path()).mkpath(name);
    return file(name);
}

void DataFolder::writeFile(const QString& name, const QByteArray& content) {
    QFile f(file(name));
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + name.toStdString());
    f.write(content);
}

}  // namespace kvd::testing
