// The engine built alone has no board clock (that is the library's, over
// the board layer): every engine call in these tests is given the test's
// clock, and one that fell back to the board's would fail here.
#include <cstdlib>
#include <iostream>

#include "motion_engine.hpp"

namespace halvo::motion {

Clock::~Clock() = default;

Clock& board_clock() {
    std::cerr << "the engine reached for the board clock\n";
    std::abort();
}

}  // namespace halvo::motion
