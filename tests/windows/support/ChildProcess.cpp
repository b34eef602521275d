/*
 * Runs other programs for the tests in two ways, both starting them through the same retrying call
 * with inherited standard handles. A run to the end passes its streams through files in a folder
 * of its own, which are read back once the child has exited. A held child talks through two pipes
 * instead: construction blocks until its first line arrives, and closing its input is the signal
 * to end. Ending it twice does no harm, so the destructor can follow an explicit finish.
 */
#include "ChildProcess.h"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "WinPath.h"

namespace kvd::testing {

namespace {

HANDLE inheritableFile(const std::wstring& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                         FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

constexpr int kStartAttempts = 5;
constexpr DWORD kStartRetryMs = 200;

// Wine, busy with other tests' processes, has once refused a start that succeeded when tried
// again: the start is tried a few times, a little longer apart each time.
PROCESS_INFORMATION start(const std::string& commandLine, HANDLE in, HANDLE out, HANDLE err) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    DWORD error = 0;
    for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
        // Made anew for each attempt, because CreateProcessW may write into the command line
        // buffer it is given.
        std::wstring line = paths::win::toWide(commandLine);
        if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                             &pi)) {
            ::CloseHandle(pi.hThread);
            return pi;
        }
        // Read before Sleep, as later calls may overwrite it. The waits grow from 200 ms to 1000
        // ms, 3 s in all before the throw.
        error = ::GetLastError();
        ::Sleep(kStartRetryMs * DWORD(attempt));
    }
    throw std::runtime_error("cannot start " + commandLine + " (" + std::to_string(kStartAttempts) +
                             " attempts): " + paths::win::systemMessage(error));
}

int waitFor(HANDLE process) {
    ::WaitForSingleObject(process, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(process, &status);
    return int(status);
}

std::string readAll(const std::filesystem::path& file) {
    // Binary, so that the child's line ends reach the test as written, "\r\n" included.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ChildResult runChild(const std::string& commandLine, const std::string& stdinText) {
    static std::atomic<int> runs{0};  // children of several threads at once each get their own
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kvdchild-" + std::to_string(::GetCurrentProcessId()) + "-" +
                      std::to_string(runs.fetch_add(1)));
    std::filesystem::create_directories(dir);
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before it is reopened for the child.
    std::ofstream(dir / "in", std::ios::binary) << stdinText;
    HANDLE in = inheritableFile((dir / "in").wstring(), GENERIC_READ, OPEN_EXISTING);
    HANDLE out = inheritableFile((dir / "out").wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = inheritableFile((dir / "err").wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    ChildResult result;
    try {
        const PROCESS_INFORMATION pi = start(commandLine, in, out, err);
        result.status = waitFor(pi.hProcess);
        ::CloseHandle(pi.hProcess);
    } catch (...) {
        ::CloseHandle(in), ::CloseHandle(out), ::CloseHandle(err);
        throw;
    }
    ::CloseHandle(in), ::CloseHandle(out), ::CloseHandle(err);
    result.out = readAll(dir / "out");
    result.err = readAll(dir / "err");
    // With an error code remove_all does not throw, so a folder that cannot be removed does not
    // spoil the result.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return result;
}

HeldChild::HeldChild(const std::string& commandLine) {
    // Both ends of each pipe start out inheritable, and ours are then taken out of inheritance. A
    // child holding its own copy of the writing end would never see its input close.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr, ourIn = nullptr, ourOut = nullptr;
    ::CreatePipe(&childIn, &ourIn, &sa, 0);
    ::CreatePipe(&ourOut, &childOut, &sa, 0);
    ::SetHandleInformation(ourIn, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(ourOut, HANDLE_FLAG_INHERIT, 0);
    const PROCESS_INFORMATION pi = start(commandLine, childIn, childOut, childOut);
    ::CloseHandle(childIn);
    ::CloseHandle(childOut);
    m_process = pi.hProcess;
    m_input = ourIn;
    m_output = ourOut;
    // Read byte by byte up to the newline, or until the child's output closes.
    char c = 0;
    DWORD got = 0;
    while (::ReadFile(m_output, &c, 1, &got, nullptr) && got == 1 && c != '\n') m_firstLine += c;
    if (!m_firstLine.empty() && m_firstLine.back() == '\r') m_firstLine.pop_back();
}

int HeldChild::finish() {
    // Closing comes before the wait: a child that runs until its input ends would otherwise be
    // waited for forever.
    if (m_input) ::CloseHandle(m_input);
    m_input = nullptr;
    if (!m_process) return -1;
    const int status = waitFor(m_process);
    ::CloseHandle(m_process);
    ::CloseHandle(m_output);
    m_process = nullptr;
    return status;
}

HeldChild::~HeldChild() {
    finish();
}

}  // namespace kvd::testing
