// Test folders: a fresh temporary directory per test, removed afterwards, and copies of the
// foreign fixtures (which are read-only and never written in place).
#pragma once

#include <filesystem>
#include <string>

namespace kvd::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// The folder of one fixture variant, e.g. "fox-small".
std::filesystem::path fixtureDir(const std::string& variant);
// Copies every file of the variant into dir (writable copies).
void copyFixture(const std::string& variant, const std::filesystem::path& dir);
// The whole content of a file, for byte-for-byte comparisons.
std::string readWholeFile(const std::filesystem::path& file);
// Runs kvdtables with the arguments (shell-quoted here), feeding stdinText; returns the exit
// status and fills out with what it printed on stdout (and err with stderr when given).
int runKvdtables(const std::string& arguments, std::string* out = nullptr,
                 const std::string& stdinText = "", std::string* err = nullptr);

}  // namespace kvd::testing
