/*
 * Turns the text of a record file into exchanges that tests can compare. `read_record` goes line
 * by line, `parse_line` splits a line into time, request and reply, and `parse_hex` reads the
 * bytes of either side. Whatever a malformed line throws further down is replaced by one error
 * that quotes the line.
 */
#include "exchange_record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace demos {
namespace {

// Consumes the stop token as well. An empty `stop_at` never matches, since `>>` yields no empty
// token, so the reply is read to its end.
Bytes parse_hex(std::istringstream& in, const std::string& stop_at) {
    Bytes bytes;
    std::string token;
    while (in >> token && token != stop_at) {
        std::size_t used = 0;
        const unsigned long value = std::stoul(token, &used, 16);
        // `stoul` stops quietly at a bad character: "1g" gives 1 with `used` at 1, which the size
        // comparison catches.
        if (used != token.size() || token.size() != 2 || value > 0xFF)
            throw std::invalid_argument(token);
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return bytes;
}

RecordedExchange parse_line(const std::string& line) {
    std::istringstream in(line);
    RecordedExchange exchange;
    std::string arrow;
    if (!(in >> exchange.seconds >> arrow) || arrow != ">") throw std::invalid_argument(line);
    exchange.request = parse_hex(in, "<");
    std::string rest;
    std::getline(in >> std::ws, rest);
    if (rest == "(discarded)") {
        exchange.discarded = true;
    } else if (rest != "(none)") {
        std::istringstream reply(rest);
        exchange.reply = parse_hex(reply, "");
    }
    return exchange;
}

}  // namespace

std::vector<RecordedExchange> read_record(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("no record file " + path);
    std::vector<RecordedExchange> exchanges;
    std::string line;
    while (std::getline(file, line)) {
        try {
            exchanges.push_back(parse_line(line));
        } catch (const std::exception&) {
            throw std::runtime_error("record line does not parse: " + line);
        }
    }
    return exchanges;
}

std::string fresh_record_path(const std::string& name) {
    // The process id keeps tests running at the same time out of each other's files.
    const std::string path =
        testing::TempDir() + "demo_" + name + "_" + std::to_string(getpid()) + ".record";
    std::remove(path.c_str());
    return path;
}

std::string sim_recording_to(const std::string& path, const std::string& more) {
    return "sim:record=" + path + (more.empty() ? "" : ":" + more);
}

unsigned reply_word(const Bytes& reply) {
    // Bytes 0x4D 0x80 give 77 + 256 * 128 = 32845; a reply too short to hold the word, or none,
    // counts as 0.
    return reply.size() < 4 ? 0u : reply[2] + 256u * reply[3];
}

}  // namespace demos
