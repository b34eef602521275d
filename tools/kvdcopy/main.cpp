// kvdcopy: the window's Copy without the window, for a timer or an administrator's shell.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Command.h"
#include "StopSignals.h"

int main(int argc, char** argv) {
    kvd::copytool::catchStopSignals();
    std::error_code ignored;
    const std::string programDir =
        std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path().string();
    kvd::extract::CopyRunner copier;
    const int status = kvd::copytool::runCommand(std::vector<std::string>(argv + 1, argv + argc),
                                                 programDir, copier, ::isatty(2) == 1);
    if (kvd::copytool::stopSignal() != 0) kvd::copytool::endByStopSignal();
    return status;
}
