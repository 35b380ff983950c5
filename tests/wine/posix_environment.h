// setenv and unsetenv, which POSIX has and Windows' C runtime has not,
// over _putenv_s, for the C++ test programs written against POSIX. The Windows
// build's test programs include it first (-include), so that their
// sources stay as they are.
#ifndef HALVO_TESTS_WINE_POSIX_ENVIRONMENT_H
#define HALVO_TESTS_WINE_POSIX_ENVIRONMENT_H

#include <stdlib.h>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name)) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

// An empty value removes a variable from Windows' C runtime environment.
inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

#endif
