// The main window Form1: the header, the pages "Files To Copy" and "Configuration", the two
// stored tables, the in-memory grid table and the handlers. Handlers run through guarded(), so
// an error stops the handler and shows the error dialog while the window stays usable.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "Services.h"
#include "Table.h"
#include "toolkit/AdsSettings.h"
#include "toolkit/ErrorGuard.h"

class QGroupBox;
class QLabel;
class QPushButton;

namespace kvd::app {
struct WindowCopyRunParts;
}

namespace kvd::toolkit {
class DataSource;
class DBComboBox;
class DBEdit;
class DBGrid;
class FileListBox;
class GridColumn;
class MemField;
class MemTable;
class MemTableModel;
class PageControl;
class SelectFolderDialog;
class TabSheet;
}  // namespace kvd::toolkit

class TForm1 : public QWidget, public kvd::toolkit::ErrorReporter {
    Q_OBJECT
public:
    explicit TForm1(kvd::app::Services services, QWidget* parent = nullptr);
    ~TForm1() override;

    // Components, in their declared order. The form owns them all.
    std::unique_ptr<kvd::tables::Table> AdsRNQSys;
    kvd::toolkit::AdsSettings AdsSettings1;
    kvd::toolkit::DataSource* DataSource1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLabel* Label1 = nullptr;
    kvd::toolkit::FileListBox* FileListBox1 = nullptr;
    kvd::toolkit::MemTable* kbmMemTable_Import = nullptr;
    kvd::toolkit::MemField* kbmMemTable_ImportFILENAME = nullptr;
    kvd::toolkit::MemField* kbmMemTable_ImportDATE = nullptr;
    kvd::toolkit::MemField* kbmMemTable_ImportFILCREATED = nullptr;
    kvd::toolkit::MemField* kbmMemTable_ImportCOPIED = nullptr;
    kvd::toolkit::MemTableModel* DataSource2 = nullptr;
    std::unique_ptr<kvd::tables::Table> AdsFileLog;
    kvd::toolkit::SelectFolderDialog* RzSelectFolderDialog1 = nullptr;
    kvd::toolkit::PageControl* RzPageControl1 = nullptr;
    kvd::toolkit::TabSheet* TabSheet1 = nullptr;
    kvd::toolkit::TabSheet* TabSheet2 = nullptr;
    kvd::toolkit::DBGrid* dxDBGrid3 = nullptr;
    kvd::toolkit::GridColumn* dxDBGrid3Column1 = nullptr;
    kvd::toolkit::GridColumn* dxDBGrid3Column2 = nullptr;
    kvd::toolkit::GridColumn* dxDBGrid3Column3 = nullptr;
    kvd::toolkit::GridColumn* dxDBGrid3Column4 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    kvd::toolkit::DBEdit* DBEdit1 = nullptr;
    kvd::toolkit::DBEdit* DBEdit2 = nullptr;
    kvd::toolkit::DBEdit* DBEdit3 = nullptr;
    kvd::toolkit::DBEdit* DBEdit4 = nullptr;
    QPushButton* BitBtn5 = nullptr;
    QPushButton* BitBtn3 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QPushButton* BitBtn4 = nullptr;
    QPushButton* BitBtn6 = nullptr;
    QLabel* Label6 = nullptr;
    kvd::toolkit::DBEdit* DBEdit5 = nullptr;
    QLabel* Label7 = nullptr;
    kvd::toolkit::DBEdit* DBEdit6 = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* Label148 = nullptr;
    kvd::toolkit::DBComboBox* DBComboBox1 = nullptr;
    kvd::toolkit::DataSource* DataSource3 = nullptr;
    QLabel* Label8 = nullptr;
    kvd::toolkit::DBEdit* DBEdit7 = nullptr;

    // Where each piece of behaviour lives. The layout of every control is in Unit1Layout.cpp;
    // Enter (Save) and Esc (Quit, Cancel) on the page that shows in toolkit/PageControl.cpp.
    // component      | caption or role                  | handler             | file
    // Form1          | the window; its first show       | FormShow            | Unit1Startup.cpp
    // BitBtn1        | "Copy", page Files To Copy       | BitBtn1Click        | Unit1Copy.cpp
    // BitBtn2        | "Quit", page Files To Copy       | BitBtn2Click        | Unit1.cpp
    // dxDBGrid3      | the grid of kbmMemTable_Import   | Ctrl+Delete         | toolkit/DBGrid.cpp
    // DBEdit6        | COPYFROM shown on Files To Copy  | -                   |
    // DBEdit5        | COPYTO shown on Files To Copy    | -                   |
    // RzPageControl1 | the tabs of the two pages        | RzPageControl1Click | Unit1Config.cpp
    // DBEdit1        | LOCCODE, the location code       | DBEdit1Exit         | Unit1Config.cpp
    // DBComboBox1    | PMS, "System Interface:"         | DBComboBox1Change   | Unit1Config.cpp
    // DBEdit2        | LASTCOPY, the upper box          | -                   |
    // DBEdit3        | COPYFROM, the source directory   | -                   |
    // Button1        | "Reset Path", beside COPYFROM    | Button1Click        | Unit1Config.cpp
    // BitBtn5        | folder picture: browse COPYFROM  | BitBtn5Click        | Unit1Config.cpp
    // DBEdit4        | COPYTO, the destination          | -                   |
    // BitBtn3        | folder picture: browse COPYTO    | BitBtn3Click        | Unit1Config.cpp
    // DBEdit7        | LASTCOPY, "Last Copy Date:"      | DBEdit1Exit         | Unit1Config.cpp
    // BitBtn4        | "Save", page Configuration       | BitBtn4Click        | Unit1Config.cpp
    // BitBtn6        | "Cancel", page Configuration     | BitBtn6Click        | Unit1Config.cpp
    // Methods: SetLoccode, IndexFiles and FileLogLookup in Unit1Startup.cpp, LoadGrid in
    // Unit1Scan.cpp. Writes to the settings record go through DataSource1 (edit, post, cancel,
    // setFieldText) so that the bound boxes follow the record.
    void FormShow();
    void LoadGrid(const QString& Mode);
    void BitBtn5Click();
    void BitBtn3Click();
    void IndexFiles();
    void SetLoccode();
    void BitBtn4Click();
    void BitBtn6Click();
    void RzPageControl1Click();
    void BitBtn2Click();
    void DBEdit1Exit();
    void Button1Click();
    void BitBtn1Click();
    void DBComboBox1Change();

    // The file-log lookup: exact seek of the name (its first 256 characters) on the tag
    // FILENAME; when found, that record is AdsFileLog's current one.
    bool FileLogLookup(const QString& fileName);

    // The program's folder with its trailing separator; the source and destination as stored
    // (their "\" kept).
    const QString& dataPath() const { return DataPath; }
    const QString& copyFromPath() const { return CopyFromPath; }
    const QString& copyToPath() const { return CopyToPath; }
    const kvd::app::Services& services() const { return m_services; }

    // Runs f through the one error guard: a failure shows the error dialog and is swallowed.
    bool guarded(const std::function<void()>& f);
    void reportError(const QString& message) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void createDataComponents();
    void createHeader();
    void createPageControl();
    void createFilesPage();
    void createGrid();
    void createConfigurationPage();
    void createConfigurationFields();
    void arrangeTabOrder();
    void wireEvents();
    void centreOnDesktop();
    // Helpers of the start-up (Unit1Startup.cpp).
    void openFileLog();
    void healStaleFileLogIndex();
    void addOrRebuildFileNameTag();
    // What the scan and the Copy run on (Unit1Scan.cpp).
    kvd::app::WindowCopyRunParts copyRunParts();

    QString DataPath;
    QString CopyFromPath;
    QString CopyToPath;

    kvd::app::Services m_services;
    bool m_shown = false;
    bool m_closing = false;
};
