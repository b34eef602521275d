// The table-engine settings the window was designed with. The engine's date text is always
// "MM/DD/yy" with "/"; these values are kept as the record of that choice.
#pragma once

#include <QString>

namespace kvd::toolkit {

struct AdsSettings {
    QString dateFormat = QStringLiteral("MM/DD/yy");
    int numDecimals = 2;
    bool setDelphiDate = true;
    bool showDeleted = false;
    bool localServerOnly = true;
    int numCachedTables = 0;
    int numCachedCursors = 25;
};

}  // namespace kvd::toolkit
