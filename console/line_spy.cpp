/*
 * Hands out file paths for line recordings and owns the folder they lie in. The first request
 * makes the folder, each request numbers a new path in it and keeps that as the latest, and
 * destruction removes the folder with its contents.
 */
#include "line_spy.h"

#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define HALVO_GETPID _getpid
#else
#include <unistd.h>
#define HALVO_GETPID getpid
#endif

namespace console {

LineSpy::LineSpy() = default;

LineSpy::~LineSpy() {
    std::error_code ignored;
    // The error_code overload reports failure by value, so a folder that cannot be removed throws
    // nothing out of the destructor.
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

std::string LineSpy::new_file() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (folder_.empty()) {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::temp_directory_path(error) /
                                             ("halvo-console-" + std::to_string(HALVO_GETPID()));
        if (!error) std::filesystem::create_directories(folder, error);
        if (!error)
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, error);
        if (error)
            throw std::runtime_error("cannot make the recordings' folder " + folder.string() +
                                     ": " + error.message());
        // Set only once all the steps above have worked: after a failure folder_ is still empty,
        // so the next call tries again.
        folder_ = folder;
    }
    latest_ = (folder_ / ("line-" + std::to_string(++count_) + ".trace")).string();
    return latest_;
}

std::string LineSpy::latest() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
}

}  // namespace console
