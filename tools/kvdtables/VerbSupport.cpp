#include "VerbSupport.h"

#include <cstdio>

#include "PathText.h"

namespace kvd::tool {

int failWith(const std::string& message) {
    std::fprintf(stderr, "kvdtables: %s\n", message.c_str());
    return 1;
}

int usageError(const char* verb, const char* usage) {
    std::fprintf(stderr, "usage: kvdtables %s %s\n", verb, usage);
    return 2;
}

void pointAt(tables::Table& table, const std::string& file) {
    const std::string native = paths::nativePath(file);
    const auto slash = native.find_last_of('/');
    table.setDatabaseName(slash == std::string::npos ? "." : native.substr(0, slash + 1));
    table.setTableName(slash == std::string::npos ? native : native.substr(slash + 1));
}

}  // namespace kvd::tool
