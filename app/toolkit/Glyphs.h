// The buttons' small pictures, drawn in code: two sheets of paper, a yellow folder, a green
// tick and a red cross (each with a greyed disabled image), and the stock cancel picture.
#pragma once

#include <QIcon>

namespace kvd::toolkit {

QIcon copyGlyph();
QIcon folderGlyph();
QIcon tickGlyph();
QIcon crossGlyph();

}  // namespace kvd::toolkit
