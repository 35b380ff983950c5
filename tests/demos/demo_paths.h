// Where the build put the demonstration programs (set by CMake).
#ifndef HALVO_TESTS_DEMOS_DEMO_PATHS_H
#define HALVO_TESTS_DEMOS_DEMO_PATHS_H

namespace demos {
inline constexpr const char* kPioWatch = PIO_WATCH_PATH;
inline constexpr const char* kAdcWatch = ADC_WATCH_PATH;
inline constexpr const char* kServoSweep = SERVO_SWEEP_PATH;
}  // namespace demos

#endif
