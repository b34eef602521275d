#include "SelectFolderDialog.h"

namespace kvd::toolkit {

namespace {

bool isSeparator(QChar c) {
    return c == u'/' || c == u'\\';
}

// A folder's path as the system gives it: no trailing separator, except for the file system's
// root ("/") or a drive's root ("A:\").
QString withoutTrailingSeparator(QString path) {
    const auto isRoot = [](const QString& p) {
        return p.size() == 1 || (p.size() == 3 && p[1] == u':');
    };
    while (!path.isEmpty() && isSeparator(path.back()) && !isRoot(path)) path.chop(1);
    return path;
}

}  // namespace

SelectFolderDialog::SelectFolderDialog(kvd::app::FolderPicker* picker, QObject* parent)
    : QObject(parent), m_picker(picker) {}

bool SelectFolderDialog::execute() {
    if (!m_picker) return false;
    const std::optional<QString> chosen = m_picker->pickFolder();
    if (!chosen) return false;
    m_path = withoutTrailingSeparator(*chosen);
    return true;
}

}  // namespace kvd::toolkit
