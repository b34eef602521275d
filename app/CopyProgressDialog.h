// The modal window shown while the copy job works: the file being copied, files and bytes done
// of the total, and Cancel. The job runs on its own thread; this window's event loop keeps the
// program painting and polls the job until it has ended.
#pragma once

#include <QDialog>
#include <QTimer>

#include "CopyJob.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace kvd::app {

class CopyProgressDialog : public QDialog {
    Q_OBJECT
public:
    CopyProgressDialog(kvd::extract::CopyJob& job, QWidget* parent);

    // Shows the window modally until the job has ended (Cancel only asks it to stop), then
    // returns the job's result.
    const kvd::extract::CopyResult& runModal();

protected:
    // Esc and the close box cancel like the button; the window stays until the job ends.
    void reject() override;

private:
    void poll();
    void askToCancel();

    kvd::extract::CopyJob& m_job;
    QLabel* m_file = nullptr;
    QLabel* m_files = nullptr;
    QLabel* m_bytes = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancel = nullptr;
    QTimer m_timer;
};

// "1.5 MB" style text for a byte count.
QString byteText(uint64_t bytes);

}  // namespace kvd::app
