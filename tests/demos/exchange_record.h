// Reads the simulated robot's exchange record back: one line per exchange,
// "<seconds> > <request hex> < <reply hex>", the reply "(none)" when the
// robot kept quiet and "(discarded)" for bytes that made no packet.
#ifndef HALVO_TESTS_DEMOS_EXCHANGE_RECORD_H
#define HALVO_TESTS_DEMOS_EXCHANGE_RECORD_H

#include <string>
#include <vector>

namespace demos {

using Bytes = std::vector<unsigned char>;

struct RecordedExchange {
    double seconds = 0;
    Bytes request;
    Bytes reply;  // empty for "(none)" and "(discarded)"
    bool discarded = false;
};

// Every exchange in the file; throws std::runtime_error naming the line
// when one does not parse.
std::vector<RecordedExchange> read_record(const std::string& path);

// A fresh, empty path for a record file of this test.
std::string fresh_record_path(const std::string& name);

// "sim:record=<path>" plus ":<more>" when more options are given.
std::string sim_recording_to(const std::string& path, const std::string& more = "");

// The 16-bit little-endian word at bytes 2-3 of a controller read reply.
unsigned reply_word(const Bytes& reply);

}  // namespace demos

#endif
