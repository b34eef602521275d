// Faults injected under the real window's Copy: a destination that fills up (a small tmpfs), a
// read-only destination (a tmpfs mounted read-only) and a source that grows while it is
// copied. Each ends in the failure path: an error naming the file and the reason, the beep,
// "Problem Copying Files!", the file log and LASTCOPY as they were, and in the destination only
// whole files and no temporaries. Mounting needs root (and a system that allows it); without
// it those rows are skipped.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include "CopyJob.h"
#include "DataFolder.h"
#include "FakeServices.h"
#include "Unit1.h"
#include "toolkit/DataSource.h"

using namespace kvd::testing;

namespace {

// A tmpfs over the destination folder for the life of the test.
class Mount {
public:
    bool mount(const QString& at, const QByteArray& options) {
        m_at = at.toLocal8Bit();
        QDir().mkpath(at);
        m_mounted = ::mount("kvdtest", m_at.constData(), "tmpfs", 0, options.constData()) == 0;
        return m_mounted;
    }
    bool remountReadOnly() {
        return ::mount("kvdtest", m_at.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    ~Mount() {
        if (m_mounted) ::umount2(m_at.constData(), MNT_DETACH);
    }

private:
    QByteArray m_at;
    bool m_mounted = false;
};

// The real copy, with the first source growing once its first chunk has been read.
class GrowingSourceRunner : public kvd::extract::CopyRunner {
public:
    std::unique_ptr<kvd::extract::CopyJob> start(
        std::vector<std::string> sources, std::string destination,
        std::vector<std::optional<kvd::extract::FileVersion>> listed) override {
        kvd::extract::CopyOptions options;
        options.chunkBytes = 4096;
        options.afterChunk = [this, sources](size_t index, uint64_t done) {
            if (m_grown || done < 4096) return;
            m_grown = true;
            grownFile = QString::fromStdString(sources[index]).section(u'/', -1);
            QFile file(QString::fromStdString(sources[index]));
            if (file.open(QIODevice::Append)) file.write("<more/>");
        };
        auto job = std::make_unique<kvd::extract::CopyJob>(
            std::move(sources), std::move(destination), options, std::move(listed));
        job->start();
        return job;
    }
    QString grownFile;

private:
    bool m_grown = false;
};

const QStringList kExtracts{"A030605.xml", "B030605.xml", "C030605.xml"};

}  // namespace

class TestCopyFaults : public QObject {
    Q_OBJECT
private slots:
    void endsInTheFailurePath_data();
    void endsInTheFailurePath();
};

void TestCopyFaults::endsInTheFailurePath_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");  // what the error window must say

    QTest::newRow("destination fills up") << "full"
                                          << "the destination is full";
    QTest::newRow("destination read-only") << "read-only"
                                           << "the destination is read-only";
    QTest::newRow("source grows while copied") << "growing"
                                               << "the source changed";
}

void TestCopyFaults::endsInTheFailurePath() {
    QFETCH(QString, fault);
    QFETCH(QString, reason);

    DataFolder folder;
    const QString source = folder.makeDir("src") + u'/';
    const QString destination = folder.file("dst");
    // 200 KB each: two fill the 256 KB tmpfs, and each takes many chunks.
    for (const QString& name : kExtracts)
        folder.writeFile("src/" + name, QByteArray(200 * 1024, 'x') + name.toUtf8());
    Mount mount;
    if (fault != "growing") {
        if (::geteuid() != 0) QSKIP("mounting a tmpfs needs root");
        if (!mount.mount(destination, "size=256k,mode=0755"))
            QSKIP(qPrintable("cannot mount a tmpfs here: " +
                             QString::fromLocal8Bit(strerror(errno))));
        if (fault == "read-only" && !mount.remountReadOnly())
            QSKIP(
                qPrintable("cannot remount read-only: " + QString::fromLocal8Bit(strerror(errno))));
    }
    auto growing = std::make_shared<GrowingSourceRunner>();

    folder.createSettings({SettingsRow{"ABC", "OnQ", "20260301", source, destination}});
    folder.createFileLog();
    FakeServices fakes;
    kvd::app::Services services = fakes.services(folder.programPath());
    if (fault == "growing") services.copier = growing;
    TForm1 form(services);
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);

    const QStringList& log = fakes.messages->log;
    qInfo("[figure] copy-fault %s: %s", qPrintable(fault), qPrintable(log.value(0)));
    QCOMPARE(log.size(), 3);
    QVERIFY2(log[0].startsWith("error:") && log[0].contains(reason), qPrintable(log[0]));
    const bool namesAFile = std::any_of(kExtracts.begin(), kExtracts.end(),
                                        [&](const QString& n) { return log[0].contains(n); });
    QVERIFY2(namesAFile, qPrintable(log[0]));
    if (fault == "growing") QVERIFY2(log[0].contains(growing->grownFile), qPrintable(log[0]));
    QCOMPARE(log.mid(1), QStringList({"beep", "message:Problem Copying Files!"}));

    QString dump;
    QCOMPARE(runKvdtables({"dump", folder.file("FILELOG.DBF")}, {}, &dump), 0);
    QCOMPARE(dump.count(u'\n'), 1);  // the header line only
    QCOMPARE(form.DataSource1->fieldText("LASTCOPY"), QString("03/01/26"));
    for (const QString& name : QDir(destination).entryList(QDir::Files | QDir::Hidden)) {
        QVERIFY2(kExtracts.contains(name), qPrintable("left in the destination: " + name));
        QFile copy(destination + u'/' + name), original(source + name);
        QVERIFY(copy.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
        QVERIFY2(copy.readAll() == original.readAll(), qPrintable("not whole: " + name));
    }
}

QTEST_MAIN(TestCopyFaults)
#include "tst_copy_faults.moc"
