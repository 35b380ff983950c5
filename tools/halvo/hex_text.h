// Packet bytes as a user types them on the command line. Two readings, and
// no text is taken in a way that could send other bytes than were meant:
// - one run of digits ("04fe0608") is read two digits a byte;
// - digits split by separators (blanks, ':' or ',') are one byte per
//   token of one or two digits ("4 fe 6 8", "04:fe:06:08"); a longer token
//   ("0a00 20") is refused, since it may be either reading.
// A trace line of the library, "send 4 bytes: 4 fe 6 8 " (or "recv ..."),
// may be pasted as it is: its byte count must match the bytes after it.
#ifndef HALVO_CLI_HEX_TEXT_H
#define HALVO_CLI_HEX_TEXT_H

#include <cstddef>
#include <string>
#include <vector>

namespace halvo_cli {

// Fills *bytes from text. On refusal returns false with *problem saying
// why, without the argument's name ("no bytes given", "'0a00' has 4 ...").
bool parse_hex_bytes(const std::string& text, std::size_t max_bytes,
                     std::vector<unsigned char>* bytes, std::string* problem);

}  // namespace halvo_cli

#endif
