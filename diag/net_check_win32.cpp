// Windows: the network port's own checks are left to the library's
// connection (its messages say what failed).
#include "net_check.h"

namespace halvo::diag_core {

NetLook look_at_network_port(const std::string&, const std::string&, int, int) {
    NetLook look;
    look.detail = "not looked at from Windows: the library's connection tells";
    return look;
}

}  // namespace halvo::diag_core
