// The scan of the source directory into the grid table, and the Copy button.
#include "Unit1.h"

void TForm1::LoadGrid(const QString& Mode) {
    Q_UNUSED(Mode);
}

void TForm1::BitBtn1Click() {}
