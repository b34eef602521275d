// Errors raised by the toolkit's own components (in-memory table, file list); the message is
// what the user sees.
#pragma once

#include <stdexcept>

namespace kvd::toolkit {

class ToolkitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kvd::toolkit
