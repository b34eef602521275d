// A byte count as people read it in a progress display: "512 bytes", "1.5 KB", "12.0 MB".
#pragma once

#include <cstdint>
#include <string>

namespace kvd::extract {

std::string byteText(uint64_t bytes);

}  // namespace kvd::extract
