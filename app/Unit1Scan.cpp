// The scan of the source directory into the grid table (LoadGrid): the extract layer's copy run
// lists the source folder into the grid through the hidden file list; the parts of the window
// the scan and the Copy run on.
#include "Unit1.h"
#include "WindowCopyRun.h"
#include "toolkit/DataSource.h"

kvd::app::WindowCopyRunParts TForm1::copyRunParts() {
    return {*AdsRNQSys, *AdsFileLog, *kbmMemTable_Import, *FileListBox1, *DataSource1,
            m_services, this};
}

void TForm1::LoadGrid(const QString& Mode) {
    kvd::app::WindowCopyRun(copyRunParts())
        .run()
        .loadGrid(CopyFromPath.toStdString(), Mode == QLatin1String("1"));
    DataSource3->dataSetChanged();
}
