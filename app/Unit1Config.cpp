// The handlers of the page "Configuration".
#include "Unit1.h"

void TForm1::BitBtn4Click() {}

void TForm1::BitBtn6Click() {}

void TForm1::BitBtn5Click() {}

void TForm1::BitBtn3Click() {}

void TForm1::Button1Click() {}

void TForm1::DBComboBox1Change() {}

void TForm1::DBEdit1Exit() {}

void TForm1::RzPageControl1Click() {}
