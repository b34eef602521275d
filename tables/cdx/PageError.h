// The one way index code reports damaged bytes: a TableError naming the file and the page.
#pragma once

#include <cstdint>
#include <string>

namespace kvd::tables::cdx {

// "0x1A00"
std::string pageName(uint32_t offset);
[[noreturn]] void throwDamaged(const std::string& path, uint32_t page, const std::string& reason);

}  // namespace kvd::tables::cdx
