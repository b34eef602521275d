// The test folders and the kvdtables runner of the engine's tests, on Windows.
#include <windows.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "ChildProcess.h"
#include "TempDir.h"

namespace kvd::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device random;
    // create_directory returns false for a name that already exists, so a folder left by another
    // test is never shared; a new random number is tried, up to 16 times.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path candidate =
            fs::temp_directory_path() / ("kvdtest-" + std::to_string(random()));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
    // The error_code form keeps a file still held open from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

fs::path fixtureDir(const std::string& variant) {
    return fs::path(KVD_FIXTURES_DIR) / variant;
}

// Copies one level only: a variant's folder has to hold plain files, because copy_file does not
// take directories.
void copyFixture(const std::string& variant, const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(fixtureDir(variant))) {
        const fs::path target = dir / entry.path().filename();
        fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
        // A fixture may come from a read-only source tree and its copy would be read-only too; the
        // tests need to write to it.
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::add);
    }
}

std::string readWholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// arguments: shell-quoted as the POSIX tests write them ('...'), which Windows takes as "...".
int runKvdtables(const std::string& arguments, std::string* out, const std::string& stdinText,
                 std::string* err) {
    std::string commandLine = std::string("\"") + KVDTABLES_EXE + "\" ";
    // Each apostrophe is turned into a double quote, so append 'C:\my logs\A.DBF' reaches the
    // program with its path as one argument. An argument can therefore not contain an apostrophe
    // of its own.
    for (const char c : arguments) commandLine += c == '\'' ? '"' : c;
    const ChildResult result = runChild(commandLine, stdinText);
    // Callers pass null for the streams they do not need.
    if (out) *out = result.out;
    if (err) *err = result.err;
    return result.status;
}

}  // namespace kvd::testing
