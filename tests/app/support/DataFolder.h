// A fresh temporary program folder per test: the settings table and the file log made with
// kvdtables (as the build makes them), source folders with extract files, and the fake path
// of the program file inside it. The process's working directory is put back on destruction.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace kvd::testing {

// One settings record; dates as YYYYMMDD, as kvdtables takes them.
struct SettingsRow {
    QString loccode;
    QString pms;
    QString lastcopy;
    QString copyfrom;
    QString copyto;
};

class DataFolder {
public:
    DataFolder();
    ~DataFolder();

    bool isValid() const { return m_dir.isValid(); }
    // The folder with a trailing "/": what DataPath must become.
    QString path() const;
    QString file(const QString& name) const { return path() + name; }
    QString programPath() const { return file(QStringLiteral("kvdrnq")); }

    // Empty tables with the program's structure (or, for the file log, the fields given as
    // kvdtables takes them); rows appended when given.
    void createSettings(const QList<SettingsRow>& rows = {});
    void createFileLog(const QStringList& tsvRows = {}, const QString& fields = {});
    QString makeDir(const QString& name);
    void writeFile(const QString& name, const QByteArray& content = "x");

private:
    QTemporaryDir m_dir;
    QString m_startDir;
};

// Runs kvdtables; returns its exit status (stdout/stderr go to *output when given).
int runKvdtables(const QStringList& arguments, const QByteArray& input = {},
                 QString* output = nullptr);

}  // namespace kvd::testing
