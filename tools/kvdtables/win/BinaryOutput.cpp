// kvdtables.exe writes its output as the Linux build does, lines ending in "\n" alone, so that
// its dumps compare byte for byte and scripts read the same text on both. Standard input stays
// in text mode: lines typed or saved on Windows end in "\r\n".
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

const bool kBinaryOutput = [] {
    ::_setmode(_fileno(stdout), _O_BINARY);
    ::_setmode(_fileno(stderr), _O_BINARY);
    return true;
}();

}  // namespace
