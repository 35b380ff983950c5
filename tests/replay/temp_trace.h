// What the replay tests share: a fresh file in /tmp for a trace, removed
// again at the end, and the opening every recorded controller link starts
// with (the port opened and set, the library's first purge).
#ifndef TESTS_REPLAY_TEMP_TRACE_H
#define TESTS_REPLAY_TEMP_TRACE_H

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

class TempTrace {
public:
    explicit TempTrace(const std::string& name) : path_("/tmp/replay_" + name + "_XXXXXX") {
        const int fd = mkstemp(path_.data());
        if (fd >= 0) close(fd);
    }
    ~TempTrace() { unlink(path_.c_str()); }
    TempTrace(const TempTrace&) = delete;
    TempTrace& operator=(const TempTrace&) = delete;

    const std::string& path() const { return path_; }
    // The recorded requests, one "send" line each.
    std::size_t requests() const {
        std::ifstream in(path_);
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find(" ms  send  ") != std::string::npos;
        return n;
    }

private:
    std::string path_;
};

inline const std::string kLinkOpening =
    "ostrelio-trace 1\n"
    "    0.000 ms  open  sim\n"
    "    0.010 ms  config  115200 8E1\n"
    "    0.011 ms  config  115200 8E1\n"
    "    0.020 ms  flush rx\n"
    "    0.021 ms  flush tx\n";

#endif
