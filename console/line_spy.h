// Recordings of the line for the page: each is a line-spy trace (the
// format of docs/trace-format.md) in a folder of the console's own (made
// new with a random name, in the user's runtime folder or the temporary one), kept
// until the console ends. The spy is the board layer's; a recording starts
// and stops it by opening the line again with OSTRELIO_TRACE set or not
// (LineOwner::reopen_with_trace).
#ifndef HALVO_CONSOLE_LINE_SPY_H
#define HALVO_CONSOLE_LINE_SPY_H

#include <filesystem>
#include <mutex>
#include <string>

namespace console {

class LineSpy {
public:
    LineSpy();  // the folder is made at the first recording
    ~LineSpy();
    LineSpy(const LineSpy&) = delete;
    LineSpy& operator=(const LineSpy&) = delete;

    // A new file for the next recording (it becomes the latest); throws
    // std::runtime_error naming the folder when it cannot be made.
    std::string new_file();
    // The latest recording's file, "" before the first.
    std::string latest() const;

private:
    mutable std::mutex mutex_;
    std::filesystem::path folder_;
    std::string latest_;
    int count_ = 0;
};

}  // namespace console

#endif
