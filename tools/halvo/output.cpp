#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "halvo4.h"

namespace halvo_cli {
namespace {

// Each line shows as soon as it is printed, in one write, however stdout
// is buffered (fully on Windows, see main.cpp).
void end_line() {
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int finish_output(int status) {
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && !std::ferror(stdout)) return status;
    std::fprintf(stderr, "halvo: cannot write standard output%s%s\n", flushed ? "" : ": ",
                 flushed ? "" : std::strerror(error));
    return status == 0 ? kOutputStatus : status;
}

void print_value(long value) {
    std::printf("%ld", value);
    end_line();
}

int print_result(int result) {
    if (result >= 0) print_value(result);
    return result;
}

void print_bytes(const unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) std::printf(i == 0 ? "%02x" : " %02x", bytes[i]);
    end_line();
}

void print_error_text(const char* text) {
    const void* end = std::memchr(text, '\0', HALVO_ERROR_SIZE);
    const std::size_t length =
        end ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : HALVO_ERROR_SIZE;
    if (length == 0) return;
    std::fflush(stdout);  // what came before it (a trace) shows before it
    std::fwrite(text, 1, length, stderr);
    if (text[length - 1] != '\n') std::fputc('\n', stderr);
}

int load_packet(const std::string& hex, unsigned char* swap, std::size_t size) {
    // The controller record's loader does the conversion for both families;
    // a scratch record keeps the caller's swap buffer untouched on failure.
    HalvoInstance scratch{};
    const int loaded = halvo_load_asciihex(&scratch, hex.c_str());
    if (loaded < 0) return loaded;
    std::memcpy(swap, scratch.swap, std::min(size, sizeof scratch.swap));
    return std::min(loaded, static_cast<int>(size));
}

void print_reply(const unsigned char* swap, int received, int expected) {
    print_bytes(swap, static_cast<std::size_t>(received));
    if (received < expected) {
        std::fflush(stdout);
        std::fprintf(stderr, "halvo: %d of %d reply bytes received\n", received, expected);
    }
}

}  // namespace halvo_cli
