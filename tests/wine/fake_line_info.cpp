// The scripted board measures no line: it answers as a board layer without
// the measurement would, and the layers above keep their own reply waits.
#include "ostrelio_line.h"

extern "C" OLINE_API int oline_info(OlineInfo* info) {
    (void)info;
    return 0;
}
