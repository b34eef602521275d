// The scan of the source directory into the grid table (LoadGrid): the extract layer's copy run
// lists the source folder into the grid through the hidden file list.
#include "Unit1.h"
#include "WindowCopyRun.h"
#include "toolkit/DataSource.h"

void TForm1::LoadGrid(const QString& Mode) {
    kvd::app::WindowCopyRun(*this).run().loadGrid(CopyFromPath.toStdString(),
                                                  Mode == QLatin1String("1"));
    DataSource3->dataSetChanged();
}
