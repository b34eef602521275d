// Hidden list of the entries of a directory that match a mask ("*.xml", or several patterns
// separated by ";"; letter case ignored; names beginning with "." and directories left out).
// Setting a different directory makes it the process's working directory. The list is read
// again only when the mask or the directory changes.
#pragma once

#include <QListWidget>
#include <QString>

namespace kvd::toolkit {

class FileListBox : public QListWidget {
    Q_OBJECT
public:
    explicit FileListBox(QWidget* parent = nullptr);

    const QString& mask() const { return m_mask; }
    void setMask(const QString& mask);
    const QString& directory() const { return m_directory; }
    // "\" counts as a separator. A directory that cannot be entered fails (ToolkitError) and
    // changes nothing.
    void setDirectory(const QString& directory);
    // Entries listed (named like the original control's Items.Count).
    int itemCount() const { return count(); }

private:
    void readDirectory();

    QString m_mask;
    QString m_directory;
};

// True when name matches one of the ";"-separated patterns (* and ?), letter case ignored.
bool matchesMask(const QString& name, const QString& mask);

}  // namespace kvd::toolkit
