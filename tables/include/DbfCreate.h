// A new, empty table file in the dBase III (0x03) or Visual FoxPro (0x30) layout.
#pragma once

#include <string>
#include <vector>

#include "FieldInfo.h"

namespace kvd::tables {

struct NewTable {
    std::vector<FieldInfo> fields;  // as parseFieldList gives them
    bool visualFoxPro = false;      // version 0x30 with the 263-byte backlink
    int codePage = 1252;            // 437, 850 or 1252, marked in the header
};

// Writes header, descriptors and end marker. Refuses (TableError naming the file) when a file
// of that name exists, letter case ignored, or the code page is not one of the three.
void createTable(const std::string& path, const NewTable& table);

}  // namespace kvd::tables
