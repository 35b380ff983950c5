// A COM port has no per-user rights to check before the open; a refused
// open means another program has it (raw_port_win32.cpp).
#include "access.h"

namespace halvo::diag_core {

bool may_open(const std::string&, const std::string&, std::string*, std::string*) { return true; }

}  // namespace halvo::diag_core
