// kvdcopy's command: the arguments, the tables found and opened shared as the window opens
// them, the settings checked, then the listing (--list) or the copy run of the window's Copy.
#pragma once

#include <string>
#include <vector>

#include "CopyJob.h"

namespace kvd::copytool {

// Exit statuses.
constexpr int kDone = 0;        // copied, listed, or nothing to copy
constexpr int kCopyFailed = 1;  // "Problem Copying Files!", names the log cannot hold, or an
                                // error of the tables mid-run
constexpr int kCannotRun = 2;   // bad usage, settings that cannot run, tables that cannot open

// args: the arguments after the program's name. programDir: where the tables are looked for
// without --data. progressBar: draw the bar on standard error while copying.
int runCommand(const std::vector<std::string>& args, const std::string& programDir,
               extract::CopyRunner& copier, bool progressBar);

}  // namespace kvd::copytool
