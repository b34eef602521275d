// kvdcopy.exe's messages about the tables' folder as a Windows user reads them: paths with "\"
// however they were given, and a path past the Windows limit named as such, not as missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ChildProcess.h"
#include "TempDir.h"

using namespace kvd::testing;

namespace {

struct DataCase {
    const char* name;
    std::string data;  // --data, with "/" where the case writes them
    const char* says;
};

std::string windowsForm(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

TEST(WinMessages, TheTablesFolderIsShownWithBackslashesAndALongOneIsNamedTooLong) {
    TempDir dir;
    const std::string base = dir.path().string();
    const std::string missing = base + "/no/such/dir";
    const std::vector<DataCase> cases = {
        {"missing, backslashes", windowsForm(missing), "table RNQSYS.DBF not found in "},
        {"missing, forward slashes", missing, "table RNQSYS.DBF not found in "},
        {"over the limit", base + "\\" + std::string(260, 'x'),
         "the path is longer than Windows allows (259 characters)"},
        {"its tables past the limit, not the folder",
         base + "\\" + std::string(259 - base.size() - 6, 'y'),
         "the path is longer than Windows allows (259 characters)"},
    };
    for (const DataCase& c : cases) {
        const ChildResult result =
            runChild(std::string("\"") + KVDCOPY_EXE + "\" --list --data \"" + c.data + "\"");
        EXPECT_EQ(result.status, 2) << c.name;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.name << ": " << result.err;
        EXPECT_NE(result.err.find(windowsForm(c.data)), std::string::npos)
            << c.name << ": " << result.err;
        EXPECT_EQ(result.err.find('/'), std::string::npos) << c.name << ": " << result.err;
    }
}

}  // namespace
