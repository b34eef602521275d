// The one error type of the table engine: its message is the text the user sees.
#pragma once

#include <stdexcept>
#include <string>

namespace kvd::tables {

class TableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kvd::tables
