// Windows says who holds a COM port to no ordinary program: the exclusive
// open is the one test, and it tells only that the port is taken.
#include "holder.h"

namespace halvo::diag_core {

std::string holder_of(const std::string&) { return ""; }

}  // namespace halvo::diag_core
