#include "process_tree.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace halvo_sim {
namespace {

#ifdef __linux__
// The parent of pid, from /proc/PID/stat ("PID (COMM) STATE PPID ..."; the
// command name may hold blanks and parentheses, so it is skipped to the
// last ')'). 0 when it cannot be read.
pid_t parent_of(const char* pid) {
    const std::string path = std::string("/proc/") + pid + "/stat";
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return 0;
    char text[1024];
    const std::size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[n] = '\0';
    const char* end = std::strrchr(text, ')');
    // ") S 1234 ...": the state, then the parent.
    if (!end || end[1] != ' ' || end[2] == '\0' || end[3] != ' ') return 0;
    if (end[2] == 'Z') return 0;  // a zombie needs no signal
    char* after = nullptr;
    const long parent = std::strtol(end + 4, &after, 10);
    return after != end + 4 && parent > 0 ? static_cast<pid_t>(parent) : 0;
}
#endif

}  // namespace

void adopt_orphans() {
#ifdef __linux__
    ::prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL);
#endif
}

std::vector<pid_t> descendants() {
    std::vector<pid_t> found;
#ifdef __linux__
    std::vector<std::pair<pid_t, pid_t>> links;  // (pid, parent)
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const pid_t parent = parent_of(entry->d_name);
        if (parent > 0)
            links.emplace_back(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)), parent);
    }
    ::closedir(proc);
    std::vector<pid_t> frontier{::getpid()};
    while (!frontier.empty()) {
        const pid_t parent = frontier.back();
        frontier.pop_back();
        for (const auto& [pid, its_parent] : links) {
            if (its_parent != parent || std::find(found.begin(), found.end(), pid) != found.end())
                continue;
            found.push_back(pid);
            frontier.push_back(pid);
        }
    }
#endif
    return found;
}

void reap_others(pid_t keep) {
#ifdef __linux__
    // Looks before it reaps, so that keep's status stays for the caller.
    siginfo_t info{};
    while (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0 &&
           info.si_pid != keep) {
        ::waitpid(info.si_pid, nullptr, 0);
        info = siginfo_t{};
    }
#else
    (void)keep;
#endif
}

}  // namespace halvo_sim
