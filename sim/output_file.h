// Files the board layer and the simulated robot write (the line trace, the
// exchange record): opened close-on-exec, so a program's child processes do
// not inherit them and cannot keep them open or write into them.
#ifndef HALVO_SIM_OUTPUT_FILE_H
#define HALVO_SIM_OUTPUT_FILE_H

#include <cstdio>
#include <string>

namespace sim {

// Opened for appending, or emptied first when append is false. nullptr with
// errno set when it cannot be opened.
std::FILE* open_output_file(const std::string& path, bool append);

}  // namespace sim

#endif
