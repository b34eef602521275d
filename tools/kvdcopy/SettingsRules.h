// The rules a settings value from a shell must meet before kvdcopy --set stores it: the
// Configuration page's Save rules, made strict where the window would empty a field or a later
// run would fail, since no clerk is there to correct it.
#pragma once

#include <string>

namespace kvd::tables {
class Table;
}

namespace kvd::copytool {

struct FieldVerdict {
    std::string value;    // as it will be stored
    std::string refusal;  // why it cannot be stored; empty when it can
    std::string warning;  // stored, but a later run will not do what is meant
};

// field: one of the settings record's fields, in capitals. Reads only the field's width from
// settings and the file system; changes nothing.
FieldVerdict checkSettingsField(const tables::Table& settings, const std::string& field,
                                const std::string& value);

}  // namespace kvd::copytool
