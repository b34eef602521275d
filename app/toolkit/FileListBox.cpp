/*
 * Fills the list with the names in one directory that pass the mask. The constructor and both
 * setters go through readDirectory, which empties the list and builds it anew. Each setter returns
 * early on an unchanged value, so setting the same directory again does not pick up new files.
 */
#include "FileListBox.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "PathText.h"
#include "ToolkitError.h"

namespace kvd::toolkit {

bool matchesMask(const QString& name, const QString& mask) {
    const QStringList patterns = mask.split(u';', Qt::SkipEmptyParts);
    for (const QString& pattern : patterns) {
        const QString expression =
            QRegularExpression::wildcardToRegularExpression(pattern.trimmed());
        // The converted pattern is anchored to the whole name, so "*.*" passes "a.xml" but not
        // "README".
        const QRegularExpression re(expression, QRegularExpression::CaseInsensitiveOption);
        if (re.match(name).hasMatch()) return true;
    }
    return false;
}

FileListBox::FileListBox(QWidget* parent)
    : QListWidget(parent), m_mask(QStringLiteral("*.*")), m_directory(QDir::currentPath()) {
    readDirectory();
}

void FileListBox::setMask(const QString& mask) {
    if (mask == m_mask) return;
    m_mask = mask;
    readDirectory();
}

void FileListBox::setDirectory(const QString& directory) {
    const QString native = QString::fromStdString(kvd::paths::nativePath(directory.toStdString()));
    const QString absolute = QDir::cleanPath(QDir(native).absolutePath());
    if (absolute == m_directory) return;
    // Entered before m_directory and the list are touched, so a failure leaves both as they were.
    if (!QDir::setCurrent(absolute))
        throw ToolkitError(
            QStringLiteral("Cannot change directory to %1").arg(directory).toStdString());
    m_directory = absolute;
    readDirectory();
}

void FileListBox::readDirectory() {
    clear();
    const QDir dir(m_directory);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName().startsWith(u'.')) continue;
        if (matchesMask(entry.fileName(), m_mask)) addItem(entry.fileName());
    }
}

}  // namespace kvd::toolkit
