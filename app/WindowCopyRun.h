// The copy run as the window runs it: its rows in the grid table, the source folder's list in
// the hidden file list, its messages in the window's boxes, its progress in the copy's progress
// window and the settings record written through the window's bound boxes. It is given those
// parts, not the form, so the form's files and this one do not depend on each other in a circle.
#pragma once

#include <memory>

#include "CopyRun.h"
#include "Services.h"

class QWidget;

namespace kvd::toolkit {
class DataSource;
class FileListBox;
class MemTable;
}  // namespace kvd::toolkit

namespace kvd::app {

struct WindowCopyRunParts {
    kvd::tables::Table& settings;  // open, on its settings record
    kvd::tables::Table& fileLog;   // open on its tag FILENAME
    kvd::toolkit::MemTable& grid;  // kbmMemTable_Import
    kvd::toolkit::FileListBox& fileList;
    kvd::toolkit::DataSource& boundSettings;  // the bound boxes' source of the settings record
    const Services& services;
    QWidget* window;  // owns the progress window
};

class WindowCopyRun {
public:
    explicit WindowCopyRun(const WindowCopyRunParts& parts);
    ~WindowCopyRun();
    kvd::extract::CopyRun& run() { return *m_run; }

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
    std::unique_ptr<kvd::extract::CopyRun> m_run;
};

}  // namespace kvd::app
