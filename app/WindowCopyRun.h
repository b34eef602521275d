// The copy run as the window runs it: its rows in the grid table, the source folder's list in
// the hidden file list, its messages in the window's boxes, its progress in the copy's progress
// window and the settings record written through the window's bound boxes.
#pragma once

#include <memory>

#include "CopyRun.h"

class TForm1;

namespace kvd::app {

class WindowCopyRun {
public:
    explicit WindowCopyRun(TForm1& form);
    ~WindowCopyRun();
    kvd::extract::CopyRun& run() { return *m_run; }

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
    std::unique_ptr<kvd::extract::CopyRun> m_run;
};

}  // namespace kvd::app
