// The one error type of the table engine: its message is the text the user sees.
#pragma once

#include <stdexcept>
#include <string>

namespace kvd::tables {

class TableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The structural index cannot be used as it stands (damaged, or without the wanted tag): the
// table itself is sound, and a rebuild of the index from it repairs the fault.
class IndexError : public TableError {
public:
    using TableError::TableError;
};

// Another user holds a lock or share mode the operation needs; nothing was written, and the
// same operation may succeed later.
class InUseError : public TableError {
public:
    using TableError::TableError;
};

// The file does not exist (as opposed to one that exists and cannot be opened).
class NotFoundError : public TableError {
public:
    using TableError::TableError;
};

// Text that is no date ("'%s' is not a valid date"): the same words whatever table it was meant
// for, so the table's component name is not put before it.
class DateTextError : public TableError {
public:
    using TableError::TableError;
};

}  // namespace kvd::tables
