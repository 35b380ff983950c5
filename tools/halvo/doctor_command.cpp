// `halvo doctor [PORT]`: one line a check, the fix below a check that
// failed, and the verdict last.
#include <cstdio>
#include <string>

#include "diag_commands.h"
#include "halvo4_diag.hpp"
#include "printable.h"

namespace halvo_cli {

int run_doctor(const DiagLine& line) {
    // The positional PORT wins over --port, and the library's default is asked for only when
    // neither is given.
    const std::string device = !line.ports.empty()         ? line.ports[0]
                               : !line.port_option.empty() ? line.port_option
                                                           : halvo::diag::default_port();
    const halvo::diag::Report report = halvo::diag::doctor(device, line.root);
    std::printf("halvo doctor: %s\n", base::printable(device).c_str());
    // The second bound keeps the index below HDIAG_MAX_CHECKS even if the count is larger.
    for (int i = 0; i < report.check_count && i < HDIAG_MAX_CHECKS; ++i) {
        const hdiag_check& c = report.checks[i];
        std::printf("  %-4s  %-10s  %s\n", hdiag_verdict_name(c.verdict), c.name, c.detail);
        // An empty fix prints nothing. The blank ten-wide field puts the fix under the detail
        // column, 8 + 10 + 2 places in.
        if (*c.fix) std::printf("        %-10s  fix: %s\n", "", c.fix);
    }
    // A report can be usable with the servos check skipped, so that verdict is looked up to choose
    // the wording below.
    bool scanned = true;
    for (int i = 0; i < report.check_count && i < HDIAG_MAX_CHECKS; ++i)
        if (std::string(report.checks[i].name) == "servos")
            scanned = report.checks[i].verdict != HDIAG_SKIP;
    if (!report.usable) std::printf("not usable: see the checks marked FAIL\n");
    else if (scanned) std::printf("usable: the controller and the ICS servos answer\n");
    else std::printf("usable: the controller answers; the servos were not scanned\n");
    return report.usable ? 0 : 1;
}

}  // namespace halvo_cli
