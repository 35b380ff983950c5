// Whether the user may open a port, told before it is opened, with the fix.
#ifndef HALVO_DIAG_ACCESS_H
#define HALVO_DIAG_ACCESS_H

#include <string>

namespace halvo::diag_core {

// true when the user may open path for reading and writing; else false
// with what stands in the way and the command that removes it.
bool may_open(const std::string& path, const std::string& shown_name, std::string* detail,
              std::string* fix);

}  // namespace halvo::diag_core

#endif
