// The exchange record: one line per exchange, for users and tests to see
// exactly what crossed the line.
//   "<seconds> > <request hex> < <reply hex>"
// with "(none)" for a request that got no reply and "(discarded)" for bytes
// that made no packet, e.g. "0.001250 > 04 FE 06 08 < 04 FE 06 08".
#ifndef HALVO_SIM_RECORD_H
#define HALVO_SIM_RECORD_H

#include <string>

#include "output_file.h"
#include "robot.h"

namespace sim {

std::string format_exchange(const Exchange& exchange);

// Appends lines to a file, each written whole at once so a crash loses
// nothing.
class RecordFile {
public:
    // False with *error set when the file cannot be opened.
    bool open(const std::string& path, std::string* error);
    void write(const Exchange& exchange);

private:
    base::OutputFile file_;
};

}  // namespace sim

#endif
