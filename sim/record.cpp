#include "record.h"

#include <cerrno>
#include <cstring>

#include "output_file.h"

namespace sim {
namespace {
std::string hex(const Bytes& bytes) {
    std::string text;
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(digits, sizeof digits, i ? " %02X" : "%02X", bytes[i]);
        text += digits;
    }
    return text;
}
}  // namespace

std::string format_exchange(const Exchange& exchange) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%llu.%06llu",
                  static_cast<unsigned long long>(exchange.time_ns / 1000000000ull),
                  static_cast<unsigned long long>(exchange.time_ns / 1000ull % 1000000ull));
    const std::string reply = exchange.discarded       ? "(discarded)"
                              : exchange.reply.empty() ? "(none)"
                                                       : hex(exchange.reply);
    return std::string(seconds) + " > " + hex(exchange.request) + " < " + reply;
}

RecordFile::~RecordFile() {
    if (file_) std::fclose(file_);
}

bool RecordFile::open(const std::string& path, std::string* error) {
    file_ = open_output_file(path, true);
    if (!file_) {
        *error = "cannot open record file " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void RecordFile::write(const Exchange& exchange) {
    if (!file_) return;
    std::fprintf(file_, "%s\n", format_exchange(exchange).c_str());
    std::fflush(file_);
}

}  // namespace sim
