// The console's access token: printed with its URL, needed by every API
// call, so that only whoever started the console (or was given the URL)
// can move the robot.
#ifndef HALVO_CONSOLE_TOKEN_H
#define HALVO_CONSOLE_TOKEN_H

#include <string>

namespace console {

// 32 hex digits from the system's random source.
std::string make_token();

// Compares in time that does not depend on where the texts differ.
bool same_token(const std::string& expected, const std::string& given);

}  // namespace console

#endif
