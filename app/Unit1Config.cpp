// The handlers of the page "Configuration": where the settings record's edit begins and ends,
// the source directory filled in from the location code, the two browse buttons, and Save with
// its check of the source directory. Stored paths keep their "\" form; only the directory test
// reads "\" as a separator.
#include "PathText.h"
#include "Unit1.h"
#include "toolkit/DBComboBox.h"
#include "toolkit/DBEdit.h"
#include "toolkit/DataSource.h"
#include "toolkit/PageControl.h"
#include "toolkit/SelectFolderDialog.h"

using kvd::tables::RecordState;

namespace {

const QString kLoccode = QStringLiteral("LOCCODE");
const QString kCopyFrom = QStringLiteral("COPYFROM");
const QString kCopyTo = QStringLiteral("COPYTO");

constexpr int kFilesPage = 0;
constexpr int kConfigurationPage = 1;

// The source directories on the hotel's server, named after the location code.
QString onqPattern(const QString& loccode) {
    return QStringLiteral("\\\\") + loccode +
           QStringLiteral("SERVER\\Transmit\\GSExtract\\Trans\\");
}

QString corvessaPattern(const QString& loccode) {
    return QStringLiteral("\\\\") + loccode + QStringLiteral("SERVER\\KVD\\");
}

}  // namespace

void TForm1::RzPageControl1Click() {
    // The click has already switched the page; each test reads the page anew.
    if (RzPageControl1->activePageIndex() == kConfigurationPage) DataSource1->edit();
    if (RzPageControl1->activePageIndex() == kFilesPage) {
        if (DataSource1->editing()) DataSource1->cancel();
    }
}

void TForm1::BitBtn4Click() {
    if (!DataSource1->editing()) return;
    // Reached by Enter, the focus may still be in a box: its text is tested and saved as typed.
    DataSource1->updateRecord();
    const QString copyFrom = DataSource1->fieldText(kCopyFrom);
    if (!kvd::paths::namesExistingDirectory(copyFrom.toStdString())) {
        m_services.messages->beep();
        m_services.messages->message(QStringLiteral("Invalid Directory!"));
        DataSource1->setFieldText(kCopyFrom, QString());
        DBEdit3->setFocus();
        return;
    }
    if (!copyFrom.endsWith(u'\\')) DataSource1->setFieldText(kCopyFrom, copyFrom + u'\\');
    // Taken from the field as it now stands: a full field has cut the "\" off again.
    CopyFromPath = DataSource1->fieldText(kCopyFrom);
    CopyToPath = DataSource1->fieldText(kCopyTo);
    DataSource1->post();
    RzPageControl1->setActivePageIndex(kFilesPage);
}

void TForm1::BitBtn6Click() {
    if (DataSource1->editing()) DataSource1->cancel();
    RzPageControl1->setActivePageIndex(kFilesPage);
}

// No state test: in browse the write fails with the table's "Dataset not in edit mode".
void TForm1::BitBtn5Click() {
    if (!RzSelectFolderDialog1->execute()) return;
    DataSource1->setFieldText(kCopyFrom, RzSelectFolderDialog1->selectedPathName());
}

void TForm1::BitBtn3Click() {
    if (!RzSelectFolderDialog1->execute()) return;
    DataSource1->setFieldText(kCopyTo, RzSelectFolderDialog1->selectedPathName());
}

void TForm1::Button1Click() {
    const QString loccode = DataSource1->fieldText(kLoccode);
    if (!loccode.isEmpty() && DataSource1->state() == RecordState::Edit)
        DataSource1->setFieldText(kCopyFrom, onqPattern(loccode));
}

void TForm1::DBComboBox1Change() {
    // The box's text is compared exactly; the PMS field gets it through the binding.
    if (DBComboBox1->currentText() == QLatin1String("OnQ") &&
        DataSource1->state() == RecordState::Edit)
        DataSource1->setFieldText(kCopyFrom, onqPattern(DataSource1->fieldText(kLoccode)));
    if (DBComboBox1->currentText() == QLatin1String("Corvessa") &&
        DataSource1->state() == RecordState::Edit)
        DataSource1->setFieldText(kCopyFrom, corvessaPattern(DataSource1->fieldText(kLoccode)));
}

void TForm1::DBEdit1Exit() {
    // The box's text has reached the field already, so a code just typed is the one used.
    const QString loccode = DataSource1->fieldText(kLoccode);
    if (!loccode.isEmpty() && DataSource1->fieldText(kCopyFrom).isEmpty() &&
        DataSource1->state() == RecordState::Edit)
        DataSource1->setFieldText(kCopyFrom, onqPattern(loccode));
}
