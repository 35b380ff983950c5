// Properties a fuzz target checks. A failed one prints what did not hold
// and aborts, which libFuzzer reports as a finding with the input saved.
#ifndef HALVO_FUZZ_EXPECT_H
#define HALVO_FUZZ_EXPECT_H

#include <cstdio>
#include <cstdlib>

namespace fuzz_expect {

// Named in a failure report: the call under test.
inline const char*& current_call() {
    static const char* name = "";
    return name;
}

[[noreturn]] inline void failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "property failed in %s: %s (%s:%d)\n", current_call(), what, file, line);
    std::abort();
}

}  // namespace fuzz_expect

#define FUZZ_EXPECT(condition) \
    ((condition) ? static_cast<void>(0) : fuzz_expect::failed(#condition, __FILE__, __LINE__))

#endif
