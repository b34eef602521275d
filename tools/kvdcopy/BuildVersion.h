// The build's own version, as its Debian package is versioned (1.1+git<commit time>.<hash>):
// the file defining it is written at every build by cmake/BuildVersion.cmake.
#pragma once

namespace kvd {

const char* buildVersion();

}  // namespace kvd
