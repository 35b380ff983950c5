// Outside text (a file's bytes, a path, an argument) as it may appear in a
// message on a terminal: control bytes, DEL, C1 controls and bytes that are
// not UTF-8 are shown as \xNN, so that a file cannot clear the screen, set
// the window title or cut a message short with a NUL. Printable ASCII and
// well-formed UTF-8 (a user's non-English file name) pass unchanged.
#ifndef HALVO_BASE_PRINTABLE_H
#define HALVO_BASE_PRINTABLE_H

#include <string>
#include <string_view>

namespace base {

std::string printable(std::string_view text);

}  // namespace base

#endif
