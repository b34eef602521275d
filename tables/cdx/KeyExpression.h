// The key expressions this engine can evaluate: the name of one character field (letter case
// and surrounding blanks ignored), whose stored bytes are the key as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FieldInfo.h"

namespace kvd::tables::cdx {

class KeyExpression {
public:
    static KeyExpression parse(std::string_view expression, const std::vector<FieldInfo>& fields);

    bool evaluable() const { return m_field.has_value(); }
    // Why the expression cannot be evaluated; empty when it can.
    const std::string& problem() const { return m_problem; }
    uint32_t length() const { return m_field ? m_field->length : 0; }

    // The key of a record (deletion flag first); a record too short for the field throws.
    std::string keyOf(std::string_view record, uint32_t recno) const {
        return std::string(keyView(record, recno));
    }
    // The same, as a view into record.
    std::string_view keyView(std::string_view record, uint32_t recno) const;

private:
    std::optional<FieldInfo> m_field;
    std::string m_problem;
};

}  // namespace kvd::tables::cdx
