#include "FuzzScratch.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kvd::fuzz {

namespace fs = std::filesystem;

namespace {

// Memory-backed when it can be: the engine flushes every write, and a disk would set the pace.
// KVD_FUZZ_SCRATCH names a folder for a whole run, so the script can sweep away what workers
// killed by libFuzzer leave behind.
fs::path scratchRoot() {
    std::error_code ec;
    if (const char* dir = std::getenv("KVD_FUZZ_SCRATCH")) return dir;
    if (!std::getenv("TMPDIR") && fs::is_directory("/dev/shm", ec)) return "/dev/shm";
    return fs::temp_directory_path();
}

}  // namespace

Scratch::Scratch() {
    std::string pattern = (scratchRoot() / "kvdfuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

Scratch::~Scratch() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

void Scratch::write(const std::string& name, std::string_view bytes) const {
    std::ofstream out(m_path / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string Scratch::read(const std::string& name) const {
    std::ifstream in(m_path / name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void Scratch::remove(const std::string& name) const {
    std::error_code ignored;
    fs::remove(m_path / name, ignored);
}

void Scratch::copyTo(const std::string& name, const std::string& target) const {
    fs::copy_file(m_path / name, target, fs::copy_options::overwrite_existing);
}

const Scratch& scratch() {
    static const Scratch instance;
    return instance;
}

std::string fixtureBytes(const std::string& variant, const std::string& name) {
    std::ifstream in(fs::path(KVD_FIXTURES_DIR) / variant / name, std::ios::binary);
    if (!in) throw std::runtime_error("fixture missing: " + variant + "/" + name);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace kvd::fuzz
