/*
 * Picks a unit by size, in steps of 1024, and formats the count.
 */
#include "ByteText.h"

#include <cstdio>

namespace kvd::extract {

std::string byteText(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    // Holds even the largest uint64_t, "17592186044416.0 MB".
    char text[32];
    // MB is the largest unit: 5 GiB gives "5120.0 MB".
    if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f KB", double(bytes) / 1024);
    else
        std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / (1024 * 1024));
    return text;
}

}  // namespace kvd::extract
