// Who holds a port on Linux: the flock (or POSIX lock) on its device node
// as /proc/locks lists it, else a UUCP lock file of a live process.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "holder.h"
#include "serial/pty.h"

namespace halvo::diag_core {
namespace {

std::string process_name(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::string describe(long pid) {
    if (pid == static_cast<long>(getpid())) return "pid " + std::to_string(pid) + " (this program)";
    const std::string name = process_name(pid);
    return "pid " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

// The lock of /proc/locks on the node st describes: its holder's pid, or 0.
long locking_pid(const struct stat& st) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        // "1: FLOCK ADVISORY WRITE 4242 00:05:123 0 EOF"; a waiter's line has
        // "->" after the number and is not a holder.
        if (w.size() < 6 || w[1] == "->") continue;
        // "maj:min:inode", the first two in hex.
        const char* text = w[5].c_str();
        char* end = nullptr;
        const unsigned long maj = std::strtoul(text, &end, 16);
        if (*end != ':') continue;
        const unsigned long min = std::strtoul(end + 1, &end, 16);
        if (*end != ':') continue;
        const unsigned long long inode = std::strtoull(end + 1, &end, 10);
        if (*end != '\0') continue;
        if (maj == major(st.st_dev) && min == minor(st.st_dev) && inode == st.st_ino)
            return std::strtol(w[4].c_str(), nullptr, 10);
    }
    return 0;
}

// A UUCP lock file (minicom, cu and others): the pid in it, as ten ASCII
// digits or a binary int, when that process lives.
long lock_file_pid(const std::string& tty_name) {
    for (const char* dir : {"/run/lock/LCK..", "/var/lock/LCK.."}) {
        std::ifstream in(dir + tty_name, std::ios::binary);
        if (!in) continue;
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        long pid = 0;
        if (content.size() == sizeof(int) && (content[0] < '0' || content[0] > '9')) {
            int binary = 0;
            content.copy(reinterpret_cast<char*>(&binary), sizeof binary);
            pid = binary;
        } else {
            pid = std::strtol(content.c_str(), nullptr, 10);
        }
        std::error_code error;
        if (pid > 0 && std::filesystem::exists("/proc/" + std::to_string(pid), error)) return pid;
    }
    return 0;
}

// The pty number a master descriptor (/dev/ptmx) serves, from its fdinfo;
// -1 for any other descriptor.
long master_of(const std::filesystem::path& process, const std::string& fd) {
    std::ifstream info(process / "fdinfo" / fd);
    std::string line;
    while (std::getline(info, line))
        if (line.rfind("tty-index:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10);
    return -1;
}

// A process of those this user may look at that has the serial device st
// describes open without any lock (a terminal program, a script, ser2net,
// a shell's `sleep <PORT`): its pid, or 0. For a pseudo-terminal the
// process that holds its master is its server (halvo-sim keeps the slave
// open as long as it serves) and not counted.
long opening_pid(const struct stat& st) {
    if (!S_ISCHR(st.st_mode)) return 0;
    const long pty = ostrelio::serial::pty_number(st);
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename().string();
        char* end = nullptr;
        const long pid = std::strtol(name.c_str(), &end, 10);
        if (pid <= 0 || *end != '\0' || pid == static_cast<long>(getpid())) continue;
        bool opens = false;
        bool serves = false;
        std::error_code fd_error;
        for (const auto& fd :
             std::filesystem::directory_iterator(process.path() / "fd", fd_error)) {
            struct stat open_file {};
            if (stat(fd.path().c_str(), &open_file) != 0 || !S_ISCHR(open_file.st_mode)) continue;
            if (open_file.st_rdev == st.st_rdev) opens = true;
            else if (pty >= 0 && master_of(process.path(), fd.path().filename().string()) == pty)
                serves = true;
        }
        if (opens && !serves) return pid;
    }
    return 0;
}

}  // namespace

std::string holder_of(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "";
    if (const long pid = locking_pid(st)) return describe(pid);
    std::error_code error;
    const auto target = std::filesystem::canonical(path, error);
    if (!error) {
        if (const long pid = lock_file_pid(target.filename().string()))
            return describe(pid) + ", by its lock file";
    }
    if (const long pid = opening_pid(st)) return describe(pid) + ", which has it open";
    return "";
}

}  // namespace halvo::diag_core
