/*
 * Gives each test its own folder to work in and runs the kvdtables program from there. A TempDir
 * owns its folder from construction to destruction, so whatever is needed from it must be read
 * before it goes out of scope. The runner relies on this: it keeps the three standard streams in a
 * TempDir of its own and loads the output before returning.
 */
#include "TempDir.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kvd::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp replaces the X's in this buffer, so the real path is known only after the call.
    std::string pattern = (fs::temp_directory_path() / "kvdtest-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

fs::path fixtureDir(const std::string& variant) {
    return fs::path(KVD_FIXTURES_DIR) / variant;
}

void copyFixture(const std::string& variant, const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(fixtureDir(variant))) {
        const fs::path target = dir / entry.path().filename();
        fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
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

int runKvdtables(const std::string& arguments, std::string* out, const std::string& stdinText,
                 std::string* err) {
    TempDir io;
    const std::string inFile = io.file("stdin"), outFile = io.file("stdout"),
                      errFile = io.file("stderr");
    std::ofstream(inFile, std::ios::binary) << stdinText;
    // The paths are quoted but arguments goes in as it is, so callers quote any file names inside
    // it.
    const std::string command = std::string("'") + KVDTABLES_EXE + "' " + arguments + " <'" +
                                inFile + "' >'" + outFile + "' 2>'" + errFile + "'";
    const int status = std::system(command.c_str());
    if (out) *out = readWholeFile(outFile);
    if (err) *err = readWholeFile(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kvd::testing
