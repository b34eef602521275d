// One field of a table as its descriptor gives it.
#pragma once

#include <cstdint>
#include <string>

namespace kvd::tables {

struct FieldInfo {
    std::string name;     // upper case, as stored (at most 10 characters)
    char type = 'C';      // C, D, N, L, or any other letter carried through byte for byte
    uint32_t offset = 0;  // position inside the record; the deletion flag is byte 0
    uint32_t length = 0;
    uint8_t decimals = 0;
    uint8_t flags = 0;  // VFP field flags (descriptor byte 18)
};

}  // namespace kvd::tables
