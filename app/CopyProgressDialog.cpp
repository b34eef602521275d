/*
 * Shows the state of a running copy job and keeps the window open until that job ends. runModal
 * starts a timer and enters the modal loop; each tick calls poll, which turns one progress
 * snapshot into label texts and a bar position and accepts the dialog once the job has finished.
 * Cancelling only passes a request to the job, so polling goes on until the job reports its end.
 * The job is held by reference and must outlive the dialog.
 */
#include "CopyProgressDialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ByteText.h"

namespace kvd::app {

namespace {

constexpr int kPollMs = 40;

QLabel* addLabel(QVBoxLayout* layout, const char* objectName) {
    auto* label = new QLabel;
    label->setObjectName(QString::fromLatin1(objectName));
    label->setMinimumWidth(360);
    layout->addWidget(label);
    return label;
}

}  // namespace

QString byteText(uint64_t bytes) {
    return QString::fromStdString(kvd::extract::byteText(bytes));
}

CopyProgressDialog::CopyProgressDialog(kvd::extract::CopyJob& job, QWidget* parent)
    : QDialog(parent), m_job(job) {
    setObjectName(QStringLiteral("CopyProgressDialog"));
    setWindowTitle(QStringLiteral("Copying Files"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    m_file = addLabel(layout, "currentFile");
    m_files = addLabel(layout, "fileCount");
    m_bytes = addLabel(layout, "byteCount");
    m_bar = new QProgressBar;
    m_bar->setObjectName(QStringLiteral("progressBar"));
    m_bar->setRange(0, 1000);
    layout->addWidget(m_bar);
    m_cancel = new QPushButton(QStringLiteral("Cancel"));
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    layout->addWidget(m_cancel, 0, Qt::AlignHCenter);
    connect(m_cancel, &QPushButton::clicked, this, &CopyProgressDialog::askToCancel);
    connect(&m_timer, &QTimer::timeout, this, &CopyProgressDialog::poll);
    // Fills the labels before the first show. The window is not visible yet, so this call cannot
    // accept the dialog even if the job has already finished.
    poll();
}

const kvd::extract::CopyResult& CopyProgressDialog::runModal() {
    if (!m_job.finished()) {
        m_timer.start(kPollMs);
        exec();
        m_timer.stop();
    }
    return m_job.wait();
}

void CopyProgressDialog::poll() {
    const kvd::extract::CopyProgress p = m_job.progress();
    m_file->setText(p.currentFile.empty()
                        ? QString()
                        : QStringLiteral("Copying %1").arg(QString::fromStdString(p.currentFile)));
    m_files->setText(QStringLiteral("%1 of %2 files").arg(p.filesDone).arg(p.filesTotal));
    // A source that grows while it is copied moves more bytes than were measured: the whole is
    // never shown smaller than what is done.
    const uint64_t total = std::max(p.bytesDone, p.bytesTotal);
    m_bytes->setText(QStringLiteral("%1 of %2").arg(byteText(p.bytesDone), byteText(total)));
    // Thousandths of the bytes: 512 of 2048 gives 250. A total of zero leaves the bar at 0 and
    // avoids a division by zero.
    m_bar->setValue(total ? int(p.bytesDone * 1000 / total) : 0);
    if (m_job.finished() && isVisible()) accept();
}

void CopyProgressDialog::askToCancel() {
    m_job.cancel();
    m_cancel->setEnabled(false);
    m_cancel->setText(QStringLiteral("Cancelling..."));
}

// QDialog::reject is not called, since it would end exec while the job still runs.
void CopyProgressDialog::reject() {
    askToCancel();
}

}  // namespace kvd::app
