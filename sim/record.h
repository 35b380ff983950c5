// The exchange record: one line per exchange, for users and tests to see
// exactly what crossed the line.
//   "<seconds> > <request hex> < <reply hex>"
// with "(none)" for a request that got no reply and "(discarded)" for bytes
// that made no packet, e.g. "0.001250 > 04 FE 06 08 < 04 FE 06 08".
#ifndef HALVO_SIM_RECORD_H
#define HALVO_SIM_RECORD_H

#include <string>
#include <utility>

#include "output_file.h"
#include "robot.h"

namespace sim {

std::string format_exchange(const Exchange& exchange);

// Appends lines to a file, each written whole at once so a crash loses
// nothing. A line that cannot be written (a full disk, a reader that went
// away) is said once on stderr, naming the file, and nothing more is
// written: the record is incomplete.
class RecordFile {
public:
    RecordFile() = default;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    ~RecordFile() { close(); }

    // False with *error set when the file cannot be opened.
    bool open(const std::string& path, std::string* error);
    // Who says that the record is incomplete: "ostrelio: sim" unless a
    // program names itself.
    void report_as(std::string who) { who_ = std::move(who); }
    void write(const Exchange& exchange);
    // Closes the file; false when the record is incomplete.
    bool close();
    bool incomplete() const { return incomplete_; }

private:
    void lose(const std::string& reason);

    base::OutputFile file_;
    std::string path_;
    std::string who_ = "ostrelio: sim";
    bool incomplete_ = false;
};

}  // namespace sim

#endif
