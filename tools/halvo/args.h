// Checking a subcommand's words against its argument specs, before any
// port is opened.
#ifndef HALVO_CLI_ARGS_H
#define HALVO_CLI_ARGS_H

#include <cstdint>
#include <string>
#include <vector>

#include "command.h"

namespace halvo_cli {

// Decimal or 0x hexadecimal, with an optional leading minus. False when the
// text is not such a number or does not fit 64 bits.
bool parse_number(const std::string& text, std::int64_t* value);

// Fills *out from words. On the first problem returns false with a message
// that names the argument, e.g. "PORT: 11 is out of range 0-10".
bool check_args(const Command& command, const std::vector<std::string>& words, Args* out,
                std::string* problem);

// "ID", "MASK0 ... POS", "REPLY_LEN HEX...": the argument part of the usage.
std::string arg_synopsis(const Command& command);

}  // namespace halvo_cli

#endif
