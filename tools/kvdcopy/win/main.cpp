// kvdcopy on Windows: the arguments as UTF-8 (the command line is UTF-16 there), the tables
// beside kvdcopy.exe and output lines ending in "\n" as on Linux.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>  // after windows.h, which it needs

#include <cstdio>
#include <string>
#include <vector>

#include "Command.h"
#include "StopSignals.h"
#include "WinPath.h"

namespace {

std::vector<std::string> utf8Arguments() {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(kvd::paths::win::toUtf8(wide[i]));
    ::LocalFree(wide);
    return args;
}

std::string programDirectory() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    const std::string utf8 = kvd::paths::win::toUtf8(path);
    return utf8.substr(0, utf8.find_last_of("\\/"));
}

}  // namespace

int main() {
    ::SetConsoleOutputCP(CP_UTF8);
    ::_setmode(_fileno(stdout), _O_BINARY);  // "\n" line ends, as on Linux
    ::_setmode(_fileno(stderr), _O_BINARY);
    kvd::copytool::catchStopSignals();
    kvd::extract::CopyRunner copier;
    const int status = kvd::copytool::runCommand(utf8Arguments(), programDirectory(), copier,
                                                 ::_isatty(_fileno(stderr)) != 0);
    if (kvd::copytool::stopSignal() != 0) kvd::copytool::endByStopSignal();
    return status;
}
