#ifndef OSTRELIO_BOARD_MODEL_H
#define OSTRELIO_BOARD_MODEL_H

namespace ostrelio {
// The model last passed to ostrelio_SetOstrelVer, 0 before.
int board_model();
}  // namespace ostrelio

#endif
