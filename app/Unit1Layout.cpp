// Construction of every component of Form1: geometry in device-independent pixels as designed
// (Left, Top, Width x Height relative to the parent), captions, fonts, colours, tab order.
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "Unit1.h"
#include "toolkit/DBComboBox.h"
#include "toolkit/DBEdit.h"
#include "toolkit/DBGrid.h"
#include "toolkit/DataSource.h"
#include "toolkit/FileListBox.h"
#include "toolkit/Glyphs.h"
#include "toolkit/MemTable.h"
#include "toolkit/MemTableModel.h"
#include "toolkit/PageControl.h"
#include "toolkit/SelectFolderDialog.h"

using namespace kvd::toolkit;

namespace {

// The designed client area: the 696 x 495 outer size less a standard sizeable frame.
constexpr QSize kClientSize(688, 461);
const QColor kBlue(0, 0, 255);

// "MS Sans Serif" where it exists, else the system's sans-serif of the same pixel height,
// condensed so that texts keep about the designed width inside their fixed-size labels.
QFont designFont(int pixelSize, bool bold = false) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    // Sized in pixels rather than points, so the text height follows the fixed pixel geometry of
    // the controls and not the screen's DPI setting.
    font.setPixelSize(pixelSize);
    font.setBold(bold);
#ifdef Q_OS_WIN
    // Windows ignores the style hint: a missing family (under Wine, or a Windows without the
    // old bitmap font) falls to a serif face. Name sans-serif faces in its stead; only
    // Microsoft Sans Serif has its widths, any other is condensed as on Linux.
    if (!QFontDatabase::hasFamily(font.family())) {
        // The first installed family wins, so the order is the order of preference. If none is
        // installed, the font keeps its original name and is still condensed below.
        for (const char* family : {"Microsoft Sans Serif", "Tahoma", "Segoe UI", "Arial",
                                   "DejaVu Sans", "Liberation Sans"}) {
            if (QFontDatabase::hasFamily(QString::fromLatin1(family))) {
                font.setFamily(QString::fromLatin1(family));
                break;
            }
        }
        if (font.family() != QLatin1String("Microsoft Sans Serif"))
            font.setStretch(QFont::SemiCondensed);
    }
    return font;
#else
    // An inexact match means the system has put another face in place of the named one; that one
    // is narrowed to fit the fixed widths.
    if (!QFontInfo(font).exactMatch()) font.setStretch(QFont::SemiCondensed);
    return font;
#endif
}

// Returns the widget under its own type, so a caller can create, name, place and store it in one
// expression. The geometry is relative to the parent the widget was constructed with, so that
// parent has to be given beforehand.
template <class W>
W* place(W* widget, const QString& name, int left, int top, int width, int height) {
    widget->setObjectName(name);
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel* label(QWidget* parent, const QString& name, const QString& text, QRect geometry,
              Qt::Alignment alignment = Qt::AlignRight | Qt::AlignVCenter) {
    auto* l = place(new QLabel(text, parent), name, geometry.x(), geometry.y(), geometry.width(),
                    geometry.height());
    l->setAlignment(alignment);
    return l;
}

// Changes only the WindowText role, which labels draw their text with. Starting from the widget's
// current palette keeps its other colours as they are.
void colour(QWidget* widget, const QColor& text) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, text);
    widget->setPalette(palette);
}

QPushButton* button(QWidget* parent, const QString& name, const QString& caption, QRect geometry,
                    const QIcon& icon = {}, bool bold = false) {
    auto* b = place(new QPushButton(caption, parent), name, geometry.x(), geometry.y(),
                    geometry.width(), geometry.height());
    if (!icon.isNull()) b->setIcon(icon);
    if (bold) b->setFont(designFont(11, true));
    return b;
}

// A disabled box draws its text in a grey too faint to read on the page; these show the clerk
// where the files go, so their text keeps the window's text colour on the page's colour.
void displayOnly(DBEdit* edit) {
    edit->setEnabled(false);
    // Only the Disabled group is overwritten, with colours read from the Active group. The box
    // would look as usual again if it were enabled.
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Disabled, QPalette::Text,
                     palette.color(QPalette::Active, QPalette::WindowText));
    palette.setColor(QPalette::Disabled, QPalette::Base,
                     palette.color(QPalette::Active, QPalette::Window));
    edit->setPalette(palette);
}

// The source is stored as passed, so it must exist by then: createDataComponents has to run before
// a page with bound boxes is built, or the box would be bound to a null source.
DBEdit* dbEdit(QWidget* parent, const QString& name, DataSource* source, const QString& field,
               QRect geometry) {
    auto* edit = place(new DBEdit(parent), name, geometry.x(), geometry.y(), geometry.width(),
                       geometry.height());
    edit->setFieldName(field);
    edit->setDataSource(source);
    return edit;
}

}  // namespace

// Runs first in the constructor because the pages bind their controls to the sources made here.
// The two stored tables are owned by unique_ptr members, while the sources are Qt children of the
// form and are deleted later than the members. That is why the destructor detaches both sources
// from their tables before anything goes.
void TForm1::createDataComponents() {
    setWindowTitle(QStringLiteral("KVD - Quillmere 1.1"));
    // Child widgets inherit this font unless they set their own, as the heading and the bold
    // buttons do.
    setFont(designFont(11));
    resize(kClientSize);  // nothing is anchored: enlarging only adds empty space

    AdsRNQSys = std::make_unique<kvd::tables::Table>("AdsRNQSys");
    AdsRNQSys->setTableName("RNQSYS.DBF");
    DataSource1 = new DataSource(this);
    DataSource1->setObjectName(QStringLiteral("DataSource1"));
    DataSource1->setDataSet(AdsRNQSys.get());

    kbmMemTable_Import = new MemTable(this);
    kbmMemTable_Import->setObjectName(QStringLiteral("kbmMemTable_Import"));
    // The calls fix the field order of the grid table: DATE, FILENAME, FILCREATED, COPIED. The
    // form's members are declared in another order, so go by the names and not by the position.
    kbmMemTable_ImportDATE = kbmMemTable_Import->addDateField(QStringLiteral("DATE"));
    kbmMemTable_ImportFILENAME = kbmMemTable_Import->addStringField(QStringLiteral("FILENAME"), 25);
    kbmMemTable_ImportFILCREATED = kbmMemTable_Import->addDateField(QStringLiteral("FILCREATED"));
    kbmMemTable_ImportCOPIED = kbmMemTable_Import->addStringField(QStringLiteral("COPIED"), 3);
    // Gives each field the name of its form member: DATE becomes kbmMemTable_ImportDATE.
    for (const auto& field : kbmMemTable_Import->fields())
        field->setObjectName(QStringLiteral("kbmMemTable_Import") + field->name());
    DataSource2 = new MemTableModel(this);
    DataSource2->setObjectName(QStringLiteral("DataSource2"));
    DataSource2->setDataSet(kbmMemTable_Import);

    AdsFileLog = std::make_unique<kvd::tables::Table>("AdsFileLog");
    AdsFileLog->setTableName("FILELOG.DBF");
    DataSource3 = new DataSource(this);
    DataSource3->setObjectName(QStringLiteral("DataSource3"));
    DataSource3->setDataSet(AdsFileLog.get());

    // The dialog gets a bare pointer; m_services shares ownership of the picker and keeps it alive
    // while the form is in use.
    RzSelectFolderDialog1 = new SelectFolderDialog(m_services.folders.get(), this);
    RzSelectFolderDialog1->setObjectName(QStringLiteral("RzSelectFolderDialog1"));
}

void TForm1::createHeader() {
    GroupBox2 = place(new QGroupBox(this), QStringLiteral("GroupBox2"), 176, 10, 345, 49);
    Label1 = label(GroupBox2, QStringLiteral("Label1"), QStringLiteral("Copy Extract Files"),
                   {24, 16, 289, 29}, Qt::AlignHCenter | Qt::AlignTop);
    Label1->setFont(designFont(13, true));
    colour(Label1, kBlue);

    FileListBox1 = place(new FileListBox(this), QStringLiteral("FileListBox1"), 616, 32, 49, 41);
    FileListBox1->setMask(QStringLiteral("*.cko;*.inh"));
    FileListBox1->setVisible(false);
}

void TForm1::createPageControl() {
    RzPageControl1 =
        place(new PageControl(this), QStringLiteral("RzPageControl1"), 8, 80, 665, 369);
    RzPageControl1->pageTabBar()->setTabHeight(19);
    TabSheet1 = new TabSheet;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    TabSheet2 = new TabSheet;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    // The order of these two calls gives the page indexes: 0 for the files and 1 for the
    // configuration. The constants kFilesPage and kConfigurationPage in Unit1Config.cpp depend on
    // it, so a page inserted before either one would shift the handlers' tests.
    RzPageControl1->addTab(TabSheet1, QStringLiteral("Files To Copy"));
    RzPageControl1->addTab(TabSheet2, QStringLiteral("Configuration"));
    createFilesPage();
    createConfigurationPage();
    // wireEvents has not run yet, so choosing the page here cannot trigger the form's page
    // handler.
    RzPageControl1->setActivePageIndex(0);
}

void TForm1::createFilesPage() {
    createGrid();
    Label7 = label(TabSheet1, QStringLiteral("Label7"),
                   QStringLiteral("Files Will Be Copied From:"), {56, 226, 136, 13});
    // Bound to the same source and field as DBEdit3 on the other page, so there is one stored path
    // with two views of it. DBEdit5 and DBEdit4 share COPYTO in the same way.
    DBEdit6 = dbEdit(TabSheet1, QStringLiteral("DBEdit6"), DataSource1, QStringLiteral("COPYFROM"),
                     {200, 224, 369, 21});
    Label6 = label(TabSheet1, QStringLiteral("Label6"), QStringLiteral("Files Will Be Copied To:"),
                   {72, 250, 120, 13});
    DBEdit5 = dbEdit(TabSheet1, QStringLiteral("DBEdit5"), DataSource1, QStringLiteral("COPYTO"),
                     {200, 248, 369, 21});
    displayOnly(DBEdit6);
    displayOnly(DBEdit5);
    BitBtn1 = button(TabSheet1, QStringLiteral("BitBtn1"), QStringLiteral("Copy"),
                     {184, 294, 91, 33}, copyGlyph(), true);
    BitBtn2 = button(TabSheet1, QStringLiteral("BitBtn2"), QStringLiteral("Quit"),
                     {392, 294, 81, 33}, crossGlyph(), true);
    // Ties Esc to Quit. No default button is set for this page, so Enter is not tied to Copy here.
    TabSheet1->setCancelButton(BitBtn2);
}

void TForm1::createGrid() {
    dxDBGrid3 = place(new DBGrid(TabSheet1), QStringLiteral("dxDBGrid3"), 88, 26, 489, 176);
    // Makes a column as a child of dxDBGrid3, so the grid must have been created first. The field
    // is given by name and has to match one added in createDataComponents.
    const auto column = [this](const char* name, const char* field, int width, Qt::Alignment a) {
        auto* c = new GridColumn(QString::fromLatin1(field), width, a, dxDBGrid3);
        c->setObjectName(QString::fromLatin1(name));
        return c;
    };
    dxDBGrid3Column1 = column("dxDBGrid3Column1", "DATE", 93, Qt::AlignLeft);
    dxDBGrid3Column2 = column("dxDBGrid3Column2", "FILENAME", 210, Qt::AlignLeft);
    dxDBGrid3Column3 = column("dxDBGrid3Column3", "FILCREATED", 96, Qt::AlignLeft);
    // The four widths add up to 93 + 210 + 96 + 69 = 468, which leaves 21 of the grid's 489 pixels
    // free.
    dxDBGrid3Column4 = column("dxDBGrid3Column4", "COPIED", 69, Qt::AlignHCenter);
    dxDBGrid3->setDataSource(DataSource2);
    dxDBGrid3->setColumns({dxDBGrid3Column1, dxDBGrid3Column2, dxDBGrid3Column3, dxDBGrid3Column4});
    // The services are looked up when the question is asked, not now. Without a Messages service
    // the answer is false, the same as Cancel. Capturing the form is sound because its destructor
    // deletes the page control, and the grid with it, before the members go.
    dxDBGrid3->setConfirm([this](const QString& caption, const QString& text) {
        return m_services.messages && m_services.messages->confirm(caption, text);
    });
}

void TForm1::createConfigurationPage() {
    // Has to come before createConfigurationFields, which takes GroupBox1 as the parent of its
    // controls.
    GroupBox1 = place(new QGroupBox(TabSheet2), QStringLiteral("GroupBox1"), 40, 16, 593, 233);
    createConfigurationFields();
    BitBtn4 = button(TabSheet2, QStringLiteral("BitBtn4"), QStringLiteral("Save"),
                     {160, 264, 83, 33}, tickGlyph());
    BitBtn6 = button(TabSheet2, QStringLiteral("BitBtn6"), QStringLiteral("Cancel"),
                     {392, 264, 81, 33}, crossGlyph());
    // Enter can reach Save while a box still has the focus, so its text may not be in the record
    // yet. BitBtn4Click therefore begins with updateRecord.
    TabSheet2->setDefaultButton(BitBtn4);
    TabSheet2->setCancelButton(BitBtn6);
}

void TForm1::createConfigurationFields() {
    QWidget* box = GroupBox1;
    const auto blueLabel = [box](const char* name, const char* text, QRect geometry) {
        QLabel* l = label(box, QString::fromLatin1(name), QString::fromLatin1(text), geometry);
        colour(l, kBlue);
        return l;
    };
    Label2 = blueLabel("Label2", "Hotel Location Code:", {64, 28, 153, 13});
    DBEdit1 = dbEdit(box, QStringLiteral("DBEdit1"), DataSource1, QStringLiteral("LOCCODE"),
                     {232, 24, 57, 21});
    // The code becomes part of the source path: ABC leads to a server named ABCSERVER in the paths
    // built by Unit1Config.cpp.
    DBEdit1->setUpperCase(true);
    // Wide letters scroll in the narrow box; the tooltip shows the whole code.
    connect(DBEdit1, &QLineEdit::textChanged, DBEdit1, &QWidget::setToolTip);
    Label148 = blueLabel("Label148", "System Interface:", {120, 58, 100, 13});
    DBComboBox1 = place(new DBComboBox(box), QStringLiteral("DBComboBox1"), 232, 56, 113, 21);
    // DBComboBox1Change compares the box's text with these exact strings. Renaming an entry here
    // alone would stop the source directory from being filled in for it.
    DBComboBox1->addItems({QStringLiteral("OnQ"), QStringLiteral("Corvessa")});
    DBComboBox1->setFieldName(QStringLiteral("PMS"));
    DBComboBox1->setDataSource(DataSource1);
    Label3 = blueLabel("Label3", "Last Date Files Were Copied:", {40, 88, 177, 13});
    // DBEdit7 below is bound to the same LASTCOPY field, so both follow the record. Only DBEdit7
    // has its exit wired to DBEdit1Exit.
    DBEdit2 = dbEdit(box, QStringLiteral("DBEdit2"), DataSource1, QStringLiteral("LASTCOPY"),
                     {232, 83, 73, 21});
    DBEdit2->setUpperCase(true);
    Label4 = blueLabel("Label4", "Copy Extract Files From:", {64, 114, 153, 13});
    DBEdit3 = dbEdit(box, QStringLiteral("DBEdit3"), DataSource1, QStringLiteral("COPYFROM"),
                     {232, 110, 305, 21});
    // The path box covers x from 232 to 536, so this button adjoins its right edge, overlapping by
    // one pixel. A change to either geometry has to take account of the other.
    BitBtn5 = button(box, QStringLiteral("BitBtn5"), QString(), {536, 112, 25, 19}, folderGlyph());
    Button1 =
        button(box, QStringLiteral("Button1"), QStringLiteral("Reset Path"), {16, 112, 75, 17});
    Label5 = blueLabel("Label5", "Copy Extract Files To:", {64, 144, 153, 13});
    DBEdit4 = dbEdit(box, QStringLiteral("DBEdit4"), DataSource1, QStringLiteral("COPYTO"),
                     {232, 139, 305, 21});
    BitBtn3 = button(box, QStringLiteral("BitBtn3"), QString(), {536, 140, 25, 19}, folderGlyph());
    Label8 = blueLabel("Label8", "Last Copy Date:", {64, 192, 153, 13});
    DBEdit7 = dbEdit(box, QStringLiteral("DBEdit7"), DataSource1, QStringLiteral("LASTCOPY"),
                     {232, 188, 65, 21});
    DBEdit7->setUpperCase(true);
}

// Needs all the controls in the chain to exist, so it comes after both pages are built. Tab passes
// over the hidden FileListBox1, the disabled DBEdit5 and DBEdit6 and the controls of the page that
// is not showing, although they keep their places in the chain.
void TForm1::arrangeTabOrder() {
    // Window: GroupBox2, FileListBox1, RzPageControl1; then each page's controls in order.
    const QList<QWidget*> chain = {FileListBox1, RzPageControl1->tabBar(),
                                   dxDBGrid3,    BitBtn1,
                                   BitBtn2,      DBEdit5,
                                   DBEdit6,      DBEdit1,
                                   DBEdit2,      DBEdit3,
                                   DBEdit4,      BitBtn5,
                                   BitBtn3,      Button1,
                                   DBComboBox1,  DBEdit7,
                                   BitBtn4,      BitBtn6};
    // Each call puts the second widget right after the first, so the pairs must be linked from
    // front to back: first FileListBox1 to the tab bar, then the tab bar to the grid, and so on.
    // Another order of calls could break links already made.
    for (int i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}
