/*
 * Resolves a key expression to one character field and cuts that field's bytes out of records.
 * parse() reports an unusable expression by leaving a message in the result instead of a field,
 * and keyView() throws that message if a key is asked for anyway. Callers can therefore test
 * evaluable() first.
 */
#include "cdx/KeyExpression.h"

#include "PathText.h"
#include "TableError.h"

namespace kvd::tables::cdx {

namespace {

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

KeyExpression KeyExpression::parse(std::string_view expression,
                                   const std::vector<FieldInfo>& fields) {
    KeyExpression result;
    const std::string wanted = paths::asciiLower(trimBlanks(expression));
    for (const auto& field : fields) {
        if (paths::asciiLower(field.name) != wanted) continue;
        // The first field of that name settles the outcome, so a wrong type ends the search.
        if (field.type != 'C') {
            result.m_problem = "key expression '" + std::string(expression) +
                               "' is a field of type " + std::string(1, field.type) +
                               "; only character fields can be keys";
            return result;
        }
        result.m_field = field;
        return result;
    }
    result.m_problem = "key expression '" + std::string(expression) +
                       "' is not a field name of the table; it cannot be evaluated";
    return result;
}

std::string_view KeyExpression::keyView(std::string_view record, uint32_t recno) const {
    if (!m_field) throw TableError(m_problem);
    // Summed in 64 bits so that a large offset cannot wrap. Offset 1 with length 10 needs a record
    // of at least 11 bytes.
    if (record.size() < uint64_t(m_field->offset) + m_field->length)
        throw TableError("record " + std::to_string(recno) + " is too short for the key field " +
                         m_field->name);
    return record.substr(m_field->offset, m_field->length);
}

}  // namespace kvd::tables::cdx
