// The Copy button (BitBtn1Click): the extract layer's copy run copies the grid's files behind
// the progress window, records them in the file log, stamps LASTCOPY and scans again.
#include "Unit1.h"
#include "WindowCopyRun.h"
#include "toolkit/DataSource.h"

void TForm1::BitBtn1Click() {
    kvd::app::WindowCopyRun(copyRunParts())
        .run()
        .copyListed(CopyFromPath.toStdString(), CopyToPath.toStdString());
    DataSource3->dataSetChanged();
}
