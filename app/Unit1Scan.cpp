// The scan of the source directory into the grid table (LoadGrid) and the Copy button
// (BitBtn1Click): both are the extract layer's copy run, on the window's grid, file list,
// message boxes and progress window.
#include "Unit1.h"
#include "WindowCopyRun.h"
#include "toolkit/DataSource.h"

void TForm1::LoadGrid(const QString& Mode) {
    kvd::app::WindowCopyRun(*this).run().loadGrid(CopyFromPath.toStdString(),
                                                   Mode == QLatin1String("1"));
    DataSource3->dataSetChanged();
}

void TForm1::BitBtn1Click() {
    kvd::app::WindowCopyRun(*this).run().copyListed(CopyFromPath.toStdString(),
                                                    CopyToPath.toStdString());
    DataSource3->dataSetChanged();
}
