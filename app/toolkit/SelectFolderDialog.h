// The folder picker as the window uses it: execute() shows it modally and answers whether the
// user confirmed a choice; selectedPathName() is the chosen folder's file-system path.
#pragma once

#include <QObject>
#include <QString>

#include "Services.h"

namespace kvd::toolkit {

class SelectFolderDialog : public QObject {
    Q_OBJECT
public:
    SelectFolderDialog(kvd::app::FolderPicker* picker, QObject* parent);
    bool execute();
    const QString& selectedPathName() const { return m_path; }

private:
    kvd::app::FolderPicker* m_picker;
    QString m_path;
};

}  // namespace kvd::toolkit
