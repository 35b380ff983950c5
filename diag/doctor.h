// The doctor: one check after the other, each with its verdict and fix.
#ifndef HALVO_DIAG_DOCTOR_H
#define HALVO_DIAG_DOCTOR_H

#include <string>

#include "halvo4_diag.h"

namespace halvo::diag_core {

void run_doctor(const std::string& root, const std::string& device, hdiag_report* report);

}  // namespace halvo::diag_core

#endif
