// kvdrnq_pictures DATAFOLDER OUTDIR: opens Form1 as if the program lay in DATAFOLDER and saves
// a PNG of each page into OUTDIR. Messages go to stderr instead of modal boxes.
#include <QApplication>
#include <QDir>
#include <QTest>
#include <cstdio>

#include "Unit1.h"
#include "toolkit/PageControl.h"

namespace {

class PrintedMessages : public kvd::app::Messages {
public:
    void message(const QString& text) override {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    }
    void error(const QString& text) override {
        std::fprintf(stderr, "error: %s\n", qPrintable(text));
    }
    bool confirm(const QString&, const QString&) override { return false; }
    void beep() override {}
};

class NoFolder : public kvd::app::FolderPicker {
public:
    std::optional<QString> pickFolder() override { return std::nullopt; }
};

class WallClock : public kvd::app::Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KVDRNQ"));
    if (argc != 3) {
        std::fprintf(stderr, "usage: kvdrnq_pictures DATAFOLDER OUTDIR\n");
        return 2;
    }
    // Absolute now: the scan makes the source folder the working directory.
    const QDir out(QDir(QString::fromLocal8Bit(argv[2])).absolutePath());
    kvd::app::Services services;
    services.messages = std::make_shared<PrintedMessages>();
    services.folders = std::make_shared<NoFolder>();
    services.clock = std::make_shared<WallClock>();
    services.programFilePath =
        QDir(QString::fromLocal8Bit(argv[1])).filePath(QStringLiteral("kvdrnq"));
    TForm1 form(services);
    form.show();
    form.activateWindow();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    const char* const files[] = {"window-files.png", "window-configuration.png"};
    for (int page = 0; page < 2; ++page) {
        form.RzPageControl1->setActivePageIndex(page);
        QTest::qWait(200);
        if (!form.grab().save(out.filePath(QString::fromLatin1(files[page])))) return 1;
    }
    return 0;
}
