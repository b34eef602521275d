// Another Windows xBase program, in its own process, as plain Windows calls: it opens FILE with a
// share mode (exclusive: deny everyone; shared: deny none) and may lock bytes at OFFSET..., then
// prints "ready" (or "refused") and holds all of it until its standard input closes.
//   foreign_holder FILE exclusive|shared [OFFSET...]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const bool exclusive = std::strcmp(argv[2], "exclusive") == 0;
    HANDLE file = ::CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE,
                                exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool held = file != INVALID_HANDLE_VALUE;
    for (int i = 3; held && i < argc; ++i) {
        const unsigned long long offset = std::strtoull(argv[i], nullptr, 0);
        OVERLAPPED at{};
        at.Offset = DWORD(offset);
        at.OffsetHigh = DWORD(offset >> 32);
        held = ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                            &at) != 0;
    }
    std::printf(held ? "ready\n" : "refused\n");
    std::fflush(stdout);
    char c;
    while (std::fread(&c, 1, 1, stdin) == 1) {
    }
    return held ? 0 : 1;
}
