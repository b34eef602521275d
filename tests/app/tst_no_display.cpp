// The window started where no display can be reached: a plain line saying so and what works
// without one, and exit status 2, never Qt's abort with its advice to reinstall.
#include <QProcess>
#include <QTest>

class NoDisplayTest : public QObject {
    Q_OBJECT

private slots:
    void saysSoAndEndsWithStatusTwo_data() {
        QTest::addColumn<QString>("display");  // empty: DISPLAY not set
        QTest::addColumn<QString>("named");
        QTest::newRow("none set") << QString() << QStringLiteral("DISPLAY is not set");
        QTest::newRow("none there") << QStringLiteral(":9731") << QStringLiteral("\":9731\"");
    }

    void saysSoAndEndsWithStatusTwo() {
        QFETCH(QString, display);
        QFETCH(QString, named);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        if (!display.isEmpty()) environment.insert(QStringLiteral("DISPLAY"), display);
        QProcess window;
        window.setProcessEnvironment(environment);
        window.start(QStringLiteral(KVDRNQ_EXE), {});
        QVERIFY(window.waitForFinished(30000));

        const QString err = QString::fromUtf8(window.readAllStandardError());
        QCOMPARE(window.exitStatus(), QProcess::NormalExit);
        QCOMPARE(window.exitCode(), 2);
        QVERIFY2(err.startsWith(QStringLiteral("kvd-quillmere: the window needs a display")),
                 qPrintable(err));
        QVERIFY2(err.contains(named), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("kvdcopy copies")), qPrintable(err));
        QVERIFY2(!err.contains(QStringLiteral("Reinstalling")), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(NoDisplayTest)
#include "tst_no_display.moc"
