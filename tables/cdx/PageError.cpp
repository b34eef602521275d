/*
 * Formats a page offset as upper-case hex and throws damage as an IndexError that begins with the
 * path.
 */
#include "cdx/PageError.h"

#include <cstdio>

#include "TableError.h"

namespace kvd::tables::cdx {

std::string pageName(uint32_t offset) {
    // "0x", eight digits and the terminator need 11 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", offset);
    return text;
}

void throwDamaged(const std::string& path, uint32_t page, const std::string& reason) {
    throw IndexError(path + ": damaged index page at offset " + pageName(page) + ": " + reason);
}

}  // namespace kvd::tables::cdx
