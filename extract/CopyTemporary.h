// Private to the copy: the temporaries a copy writes into the destination before renaming them
// over the extracts' names. Each copy names its own from a random token and the file's place in
// the list, never from the file's own letters, so that two copies into one folder, or two
// sources differing only in letter case on a case-insensitive stick, never meet on one name.
// Each is created with O_EXCL and locked for as long as its writer holds it open.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kvd::extract::detail {

// The names one copy gives its temporaries: prefix, token, "-", the file's place, suffix. Both
// platforms' sweeps know a temporary by the prefix and the suffix.
class TemporaryNames {
public:
    static constexpr std::string_view kPrefix = ".kvd-";
    static constexpr std::string_view kSuffix = ".kvdpart";
    static constexpr size_t kTokenChars = 16;
    // The name of the first file's temporary, the shortest a copy makes.
    static constexpr size_t kShortestName = kPrefix.size() + kTokenChars + 2 + kSuffix.size();

    TemporaryNames();
    std::string nameFor(size_t index) const;
    void renew();  // a fresh token, after a name was found taken

private:
    std::string m_token;
};

// A temporary created, locked and owned by this copy; removed on destruction unless kept.
class Temporary {
public:
    // Null with err set when no temporary can be made in the folder; EBUSY when every name
    // tried was taken or being removed by another copy.
    static std::unique_ptr<Temporary> create(int dirFd, TemporaryNames& names, size_t index,
                                             int& err);
    virtual ~Temporary();
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    int fd() const { return m_fd; }
    const std::string& name() const { return m_name; }
    // Renames the temporary over target while it is still locked, then closes it: 0 or errno.
    virtual int renameTo(const std::string& target);

protected:
    Temporary(int dirFd, int fd, std::string name);
    // Closes the file once it bears its name, which it keeps: 0 or errno.
    int closeNamed();
    int m_dirFd;
    int m_fd;
    std::string m_name;
};

#ifdef __linux__
// A temporary without a name (O_TMPFILE): no sweep can meet it and a crash leaves nothing, so it
// needs no lock while it is written. It is linked under the target's name when there is none
// yet; over an existing target it takes a locked temporary's name first and is renamed.
class UnnamedTemporary final : public Temporary {
public:
    // Null with err 0 when the folder's file system makes no unnamed files (then a named
    // temporary will do), with err set when it could not make one for another reason.
    static std::unique_ptr<UnnamedTemporary> create(int dirFd, TemporaryNames& names, size_t index,
                                                    unsigned mode, int& err);
    int renameTo(const std::string& target) override;

private:
    UnnamedTemporary(int dirFd, int fd, TemporaryNames& names, size_t index);
    int linkAs(const std::string& name) const;
    TemporaryNames& m_names;
    size_t m_index;
};
#endif

// Removes the temporaries in the folder whose lock can be taken: their writer has ended without
// cleaning up (killed, or its machine lost power). Those of a live copy are left alone.
void removeStaleTemporaries(int dirFd);

}  // namespace kvd::extract::detail
