// The board model selection.
#include "port/board_model.h"

#include "ostrelio.h"

namespace ostrelio {
namespace {
int g_board_model = 0;
}
int board_model() { return g_board_model; }
}  // namespace ostrelio

// The board model only matters to board-specific pin muxing, which a PC
// does not have; it is recorded for the programs that ask.
extern "C" int ostrelio_SetOstrelVer(int32_t board_model) {
    ostrelio::g_board_model = board_model;
    return 1;
}
