// The operating system's files as a FileOpener, on either platform's openFile and createFile.
#include "io/File.h"

namespace kvd::tables::io {
namespace {

class SystemFiles final : public FileOpener {
public:
    std::unique_ptr<File> open(const std::string& path, OpenMode mode) override {
        return openFile(path, mode);
    }
    std::unique_ptr<File> create(const std::string& path, const std::string& likePath) override {
        return createFile(path, likePath);
    }
    std::unique_ptr<File> openOrCreate(const std::string& path,
                                       const std::string& likePath) override {
        return openOrCreateFile(path, likePath);
    }
    void syncFolderOf(const std::string& path) override { io::syncFolderOf(path); }
};

}  // namespace

FileOpener& systemFiles() {
    static SystemFiles files;
    return files;
}

}  // namespace kvd::tables::io
