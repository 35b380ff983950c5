// The board layer's notes (ostrelio_note.h): every part of the library
// says why something failed through here, never on stderr itself.
#ifndef OSTRELIO_NOTES_H
#define OSTRELIO_NOTES_H

#include <string>

#include "include/ostrelio_note.h"

namespace ostrelio {

enum class Note : int {
    failure = OLINE_NOTE_FAILURE,
    advice = OLINE_NOTE_ADVICE,
    warning = OLINE_NOTE_WARNING,
};

// "ostrelio: DEVICE: what" about the line named device, or "ostrelio:
// what" when device is empty (what then names its own subject, a host).
// error: the system's code behind it (errno, GetLastError's), 0 none.
// A failure is also the thread's last note, its reason being what.
// errno (and Windows' last error) are as they were after the call.
void note(Note kind, const std::string& device, const std::string& what, int error = 0);

}  // namespace ostrelio

#endif
