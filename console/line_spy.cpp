#include "line_spy.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "token.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace console {
namespace {

// Where the folder goes: the user's runtime folder when it is truly
// theirs (a folder, not a link, owned by them and closed to everyone
// else), else the system's temporary folder.
std::filesystem::path base_folder() {
#ifndef _WIN32
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime && runtime[0] == '/' && lstat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == geteuid() && (info.st_mode & 07777) == 0700)
        return runtime;
#endif
    return std::filesystem::temp_directory_path();
}

// Made new, with a name nobody can guess, so that no one else can have
// made it first or put a link there; on Windows the temporary folder is
// the user's own already.
bool make_private_folder(const std::filesystem::path& folder, std::error_code* error) {
#ifdef _WIN32
    return std::filesystem::create_directory(folder, *error);
#else
    if (mkdir(folder.c_str(), 0700) != 0) {
        if (errno != EEXIST) *error = std::error_code(errno, std::generic_category());
        return false;
    }
    // The umask may have taken more than the others' rights; what is left
    // is ours alone.
    if (chmod(folder.c_str(), 0700) != 0) *error = std::error_code(errno, std::generic_category());
    return !*error;
#endif
}

}  // namespace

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
        const std::filesystem::path base = base_folder();
        std::filesystem::path folder;
        bool made = false;
        for (int attempt = 0; attempt < 16 && !made && !error; ++attempt) {
            folder = base / ("halvo-console-" + make_token().substr(0, 16));
            made = make_private_folder(folder, &error);
        }
        if (!made)
            throw std::runtime_error("cannot make the recordings' folder in " + base.string() +
                                     ": " +
                                     (error ? error.message() : std::string("every name taken")));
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
