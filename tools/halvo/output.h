// What `halvo` prints: values one per line on stdout, the library's error
// text on stderr, raw packets as hex digit pairs.
#ifndef HALVO_CLI_OUTPUT_H
#define HALVO_CLI_OUTPUT_H

#include <cstddef>
#include <string>

#include "command.h"

namespace halvo_cli {

// Exit status when standard output could not take what was printed.
constexpr int kOutputStatus = 3;

// Flushes standard output. When that or any earlier write to it failed (a
// full disk, a closed descriptor), says so on stderr and turns a status of
// 0 into kOutputStatus; a failure status is kept. Returns the status.
int finish_output(int status);

void print_value(long value);

// Prints result when it is a value (not negative); returns it unchanged so a
// handler can end with `return print_result(call(...));`.
int print_result(int result);

// "04 fe 06 08": the form the raw subcommands take, so a reply can be fed
// back in. An empty line when count is 0.
void print_bytes(const unsigned char* bytes, std::size_t count);

// The library's message as it is, with a newline added only if it has none.
// Nothing when the text is empty.
void print_error_text(const char* text);

// Loads hexadecimal packet text into swap (at most size bytes, the rest
// zeroed) through halvo_load_asciihex; the number of bytes loaded.
int load_packet(const std::string& hex, unsigned char* swap, std::size_t size);

// After a raw exchange: prints the reply bytes, and notes on stderr when
// fewer came than asked for (no failure of the library).
void print_reply(const unsigned char* swap, int received, int expected);

// The raw subcommands of both families: load args.hex into swap, run
// exchange(send_count, reply_len) and print what came back.
template <typename Exchange>
int raw_exchange(const Args& args, unsigned char* swap, std::size_t size, Exchange exchange) {
    const int count = load_packet(args.hex, swap, size);
    if (count < 0) return count;
    const int reply_len = args.i32(0);
    const int received = exchange(count, reply_len);
    if (received >= 0) print_reply(swap, received, reply_len);
    return received;
}

// The transport subcommands: send args.hex with write(count), which reads
// back the echo, or collect bytes into swap with read() and print them.
template <typename Write>
int write_packet(const Args& args, unsigned char* swap, std::size_t size, Write write) {
    const int count = load_packet(args.hex, swap, size);
    return count < 0 ? count : write(count);
}

template <typename Read>
int read_into(const unsigned char* swap, Read read) {
    const int received = read();
    if (received >= 0) print_bytes(swap, static_cast<std::size_t>(received));
    return received;
}

}  // namespace halvo_cli

#endif
