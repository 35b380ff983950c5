// The probe: one acknowledge exchange on a port nobody holds.
#ifndef HALVO_DIAG_PROBE_H
#define HALVO_DIAG_PROBE_H

#include <string>

#include "halvo4_diag.h"

namespace halvo::diag_core {

hdiag_probe_result probe_port(const std::string& root, const std::string& device, int timeout_ms);

}  // namespace halvo::diag_core

#endif
