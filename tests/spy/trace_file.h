// A temporary trace file named by OSTRELIO_TRACE, and the events read back
// from it with their timestamps checked for form and order.
#ifndef SPY_TRACE_FILE_H
#define SPY_TRACE_FILE_H

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

class TraceFile {
public:
    TraceFile() {
        char name[] = "/tmp/spy_trace_XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path_ = name;
        setenv("OSTRELIO_TRACE", path_.c_str(), 1);
    }
    ~TraceFile() {
        unsetenv("OSTRELIO_TRACE");
        unlink(path_.c_str());
    }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    const std::string& path() const { return path_; }

    // The event part of every line after the header. A missing header, a
    // line whose stamp is malformed, earlier than the one before, or an
    // "open" not stamped 0.000 comes back marked so that the comparison
    // with the expected events shows it.
    std::vector<std::string> events() const {
        static const std::regex line_form(R"(^ *([0-9]+\.[0-9]{3}) ms  (.*)$)");
        std::ifstream in(path_);
        std::vector<std::string> out;
        std::string header;
        if (!std::getline(in, header) || header != "ostrelio-trace 1")
            out.push_back("BAD HEADER: " + header);
        double last_ms = 0;
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            const bool framed = std::regex_match(line, m, line_form) && line.find(" ms") >= 9;
            const double ms = framed ? std::stod(m[1]) : -1;
            const std::string event = framed ? m[2].str() : line;
            const bool opens = event.rfind("open  ", 0) == 0;
            if (opens) last_ms = 0;
            if (!framed || ms < last_ms || (opens && ms != 0)) {
                out.push_back("BAD STAMP: " + line);
                continue;
            }
            last_ms = ms;
            out.push_back(event);
        }
        return out;
    }

private:
    std::string path_;
};

#endif
