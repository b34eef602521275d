#include "SelectFolderDialog.h"

namespace kvd::toolkit {

SelectFolderDialog::SelectFolderDialog(kvd::app::FolderPicker* picker, QObject* parent)
    : QObject(parent), m_picker(picker) {}

bool SelectFolderDialog::execute() {
    if (!m_picker) return false;
    const std::optional<QString> chosen = m_picker->pickFolder();
    if (!chosen) return false;
    m_path = *chosen;
    return true;
}

}  // namespace kvd::toolkit
