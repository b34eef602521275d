// The writes of a workload through the engine's file seam, recorded so that any stop can be
// rebuilt: every write, truncate, flush, new file and folder flush in the order made, and the
// folder images they leave.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io/File.h"

namespace kvd::testing {

struct Op {
    enum Kind { Write, Truncate, Sync, Create, SyncFolder } kind;
    std::string name;  // file name in the folder
    uint64_t offset = 0;
    std::string bytes;
};

// The system's files, every call passed on and what changes the disk recorded in ops.
class RecordingFiles final : public tables::io::FileOpener {
public:
    std::vector<Op> ops;
    std::unique_ptr<tables::io::File> open(const std::string& path,
                                           tables::io::OpenMode mode) override;
    std::unique_ptr<tables::io::File> create(const std::string& path,
                                             const std::string& like) override;
    void syncFolderOf(const std::string& path) override;
    std::unique_ptr<tables::io::File> openOrCreate(const std::string& path,
                                                   const std::string& like) override;

private:
    std::unique_ptr<tables::io::File> wrap(std::unique_ptr<tables::io::File> f,
                                           const std::string& path);
};

using Image = std::map<std::string, std::string>;  // file name -> bytes

void apply(std::string& bytes, const Op& op);
// The folder as the first k operations left it (a kill after them).
Image killedAt(Image image, const std::vector<Op>& ops, size_t k);
Image imageOf(const std::filesystem::path& dir);
// The folder made to hold exactly image.
void writeImage(const std::filesystem::path& dir, const Image& image);

}  // namespace kvd::testing
