/*
 * Formats exchanges as text lines and appends them to a file, giving up at the first failure.
 * Whether opening, writing or closing goes wrong decides who hears of it: open hands the reason to
 * its caller, while the other two go through lose, which prints it and sets the flag that stops
 * further writing.
 */
#include "record.h"

#include <cstdio>

#include "printable.h"

namespace sim {
namespace {
std::string hex(const Bytes& bytes) {
    std::string text;
    // Room for a space, two hex digits and the terminating zero.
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
    // Whole microseconds, the rest cut off: 1250999 ns gives "0.001250". The zero padding keeps
    // the fraction at six digits.
    std::snprintf(seconds, sizeof seconds, "%llu.%06llu",
                  static_cast<unsigned long long>(exchange.time_ns / 1000000000ull),
                  static_cast<unsigned long long>(exchange.time_ns / 1000ull % 1000000ull));
    const std::string reply = exchange.discarded       ? "(discarded)"
                              : exchange.reply.empty() ? "(none)"
                                                       : hex(exchange.reply);
    return std::string(seconds) + " > " + hex(exchange.request) + " < " + reply;
}

bool RecordFile::open(const std::string& path, std::string* error) {
    base::OutputOptions append;
    append.append = true;
    std::string reason;
    if (!file_.open(path, append, &reason)) {
        *error = "cannot open record file " + base::printable(path) + ": " + reason;
        return false;
    }
    path_ = path;
    incomplete_ = false;
    return true;
}

void RecordFile::write(const Exchange& exchange) {
    // The newline joins the text first, so the line goes out in one write.
    if (file_.is_open() && !incomplete_ && !file_.write(format_exchange(exchange) + "\n"))
        lose(file_.error());
}

bool RecordFile::close() {
    // Closing can fail as well; after an earlier loss it isn't reported again. A record that was
    // never opened counts as complete.
    if (file_.is_open() && !file_.close() && !incomplete_) lose(file_.error());
    return !incomplete_;
}

void RecordFile::lose(const std::string& reason) {
    incomplete_ = true;
    std::fprintf(stderr, "%s: cannot write record file %s: %s; the record is incomplete\n",
                 who_.c_str(), base::printable(path_).c_str(), reason.c_str());
}

}  // namespace sim
