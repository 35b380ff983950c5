// The files a run writes (the line trace, the exchange record), created so
// that nobody else can redirect them:
//
// - A symbolic link as the last component is followed only when the
//   caller or root owns it and nobody else could have put it there (its
//   directory is writable by no one else, or sticky). A link planted in
//   /tmp is refused, not followed.
// - In a sticky directory that others can write (/tmp), a file that
//   belongs to another user is refused: it may be theirs to read.
// - Nothing is emptied before those checks pass, so a refused file, or the
//   file the run is reading, stays as it was.
// - A FIFO without a reader is refused at once instead of blocking.
// - Writes never raise SIGPIPE: a reader that went away is a failed write.
// - Close-on-exec, so that a program's children do not inherit the file.
#ifndef HALVO_BASE_OUTPUT_FILE_H
#define HALVO_BASE_OUTPUT_FILE_H

#include <optional>
#include <string>
#include <string_view>

namespace base {

// A file's identity: the same file has it however it is named.
struct FileId {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const FileId& other) const {
        return device == other.device && inode == other.inode;
    }
};

// The identity of an open descriptor; nullopt when the system cannot tell.
std::optional<FileId> file_id(int fd);
// The identity of the file path names (links followed); nullopt when it
// does not exist or the system cannot tell.
std::optional<FileId> file_id(const std::string& path);

struct OutputOptions {
    bool append = false;  // else the file is emptied, once it is known to be ours to write
    // Refused with this reason when path is this file (the file being read).
    std::optional<FileId> not_this;
    const char* not_this_reason = "it is the file being read";
};

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { close(); }

    // False with *reason set (a phrase without the path, e.g. "No such file
    // or directory") when path is not opened.
    bool open(const std::string& path, const OutputOptions& options, std::string* reason);
    // Writes to the process's stderr, which close() leaves open.
    void use_stderr();
    bool is_open() const { return fd_ >= 0; }

    // Writes all of text. False, with errno set, when the file took less
    // (a full disk, a reader that went away).
    bool write(std::string_view text);
    // Closes the file; false, with errno set, when the close failed. A
    // file that is not open closes fine.
    bool close();

private:
    int fd_ = -1;
    bool owned_ = false;
};

}  // namespace base

#endif
