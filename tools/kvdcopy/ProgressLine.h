// The one-line progress bar kvdcopy redraws on a terminal while it copies.
#pragma once

#include <string>

#include "CopyJob.h"

namespace kvd::copytool {

// "[#######.............]  2 of 5 files  1.2 MB of 3.4 MB  5.1 MB/s  0:03 left", from the
// job's progress after seconds of copying; rate and time left read "--" until bytes have moved.
std::string progressLine(const extract::CopyProgress& progress, double seconds);

}  // namespace kvd::copytool
