/* The export mark of libhalvo4_motion's calls and classes, for its C and
 * C++ headers alike. */
#ifndef HMOTION_API_H
#define HMOTION_API_H

/* As HALVO_API in halvo4.h, for halvo4_motion.dll (HMOTION_BUILD while it
 * is built). */
#if defined(_WIN32)
#if defined(HMOTION_BUILD)
#define HMOTION_API __declspec(dllexport)
#else
#define HMOTION_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define HMOTION_API __attribute__((visibility("default")))
#else
#define HMOTION_API
#endif

#endif /* HMOTION_API_H */
