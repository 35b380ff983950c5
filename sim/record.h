// The exchange record: one line per exchange, for users and tests to see
// exactly what crossed the line.
//   "<seconds> > <request hex> < <reply hex>"
// with "(none)" for a request that got no reply and "(discarded)" for bytes
// that made no packet, e.g. "0.001250 > 04 FE 06 08 < 04 FE 06 08".
#ifndef HALVO_SIM_RECORD_H
#define HALVO_SIM_RECORD_H

#include <cstdio>
#include <string>

#include "robot.h"

namespace sim {

std::string format_exchange(const Exchange& exchange);

// Appends lines to a file, flushed line by line so a crash loses nothing.
class RecordFile {
public:
    RecordFile() = default;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    ~RecordFile();
    // False with *error set when the file cannot be opened.
    bool open(const std::string& path, std::string* error);
    void write(const Exchange& exchange);

private:
    std::FILE* file_ = nullptr;
};

}  // namespace sim

#endif
