// A scratch folder per fuzzing process, and the helpers the targets share: files written from
// the input, and a check that aborts (so libFuzzer keeps the input) when a promise is broken.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace kvd::fuzz {

class Scratch {
public:
    Scratch();
    ~Scratch();
    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    void write(const std::string& name, std::string_view bytes) const;
    std::string read(const std::string& name) const;
    void remove(const std::string& name) const;
    void copyTo(const std::string& name, const std::string& target) const;

private:
    std::filesystem::path m_path;
};

// The one scratch folder of this process, removed at exit.
const Scratch& scratch();

// A file of the foreign fixtures (read-only; copied, never written in place).
std::string fixtureBytes(const std::string& variant, const std::string& name);

[[noreturn]] inline void broken(const char* promise, const std::string& detail) {
    std::fprintf(stderr, "promise broken: %s: %s\n", promise, detail.c_str());
    std::abort();
}

}  // namespace kvd::fuzz
