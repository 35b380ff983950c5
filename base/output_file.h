// The files a run writes (the line trace, the exchange record, CSV, the
// console's recordings), created so that nobody else can redirect them:
//
// - The path is walked one folder at a time, never following a symbolic
//   link that another user could have put there, in any component: a link
//   is followed only when the caller or root owns it and its folder is one
//   only they can change (or sticky, where only a link's owner may replace
//   it). A link planted in /tmp, or in another user's folder, is refused.
// - In a sticky folder that others can write (/tmp), a file that belongs
//   to another user is refused: it may be theirs to read. So is a FIFO or
//   device that is neither the caller's nor root's, anywhere.
// - A regular file that another process holds a shared lock on (a replay
//   reading it as its trace) is refused: it would be written over while it
//   is served.
// - Nothing is emptied before those checks pass, so a refused file, or the
//   file the run is reading, stays as it was.
// - A FIFO without a reader is refused at once instead of blocking. Writes
//   to a FIFO or device never wait: what the reader has not taken yet is
//   held, up to kMaxUnwritten, and a write past that fails.
// - Writes never raise SIGPIPE: a reader that went away is a failed write.
// - Close-on-exec, so that a program's children do not inherit the file.
//
// On Windows a link or junction (a reparse point) anywhere on the way is
// refused, and a trace being replayed is held open without write sharing.
#ifndef HALVO_BASE_OUTPUT_FILE_H
#define HALVO_BASE_OUTPUT_FILE_H

#include <cstddef>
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

// What a FIFO or device may hold back for a reader that is slow to read.
inline constexpr std::size_t kMaxUnwritten = std::size_t{1} << 20;
// How long a close waits for such a reader to take what is held.
inline constexpr int kCloseWaitMs = 1000;

struct OutputOptions {
    bool append = false;      // else the file is emptied, once it is known to be ours to write
    bool create_new = false;  // refuse a file that is there already
    // Created readable by its owner only (0600); on Windows the folder's
    // inherited access applies.
    bool private_to_owner = false;
    // The bytes exactly as written (CSV data); else a text file, whose line
    // ends Windows writes as CR LF.
    bool exact_bytes = false;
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

    // Writes all of text, or holds what a slow reader has not taken yet.
    // False, with error() set, when the file took less (a full disk, a
    // reader that went away or has kMaxUnwritten waiting).
    bool write(std::string_view text);
    // Closes the file, waiting up to kCloseWaitMs for a reader to take what
    // is held; false, with error() set, when the close or the last writes
    // failed. A file that is not open closes fine.
    bool close();
    // Why the last write or close failed, a phrase without the path.
    const std::string& error() const { return error_; }

private:
    bool fail(std::string why);
    bool flush_unwritten();

    int fd_ = -1;
    bool owned_ = false;
    bool never_wait_ = false;  // a FIFO or device: writes do not block
    std::string unwritten_;    // what such a reader has not taken yet
    std::string error_;
};

}  // namespace base

#endif
