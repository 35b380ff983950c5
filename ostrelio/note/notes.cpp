// Where the notes go: the program's handler, else stderr, written so that
// a closed pipe is a failed write and never a signal (base::OutputFile);
// and the thread's last failure, for the layers above to put in their
// errors.
#include "note/notes.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "output_file.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ostrelio {
namespace {

// Empty reason and no error: the thread has no note.
struct LastNote {
    int error = 0;
    std::string reason;
};

thread_local LastNote t_last;

// Recursive: a handler may make a note of its own on its thread, or set
// another handler.
struct Sink {
    std::recursive_mutex lock;
    oline_note_handler handler = nullptr;
    void* context = nullptr;
    base::OutputFile err;
    bool err_ready = false;
};

// Never destroyed: a port closed by a static destructor may still note.
Sink& sink() {
    static Sink* const instance = new Sink;
    return *instance;
}

// errno, and on Windows the thread's last error, kept across a note.
class KeptErrors {
public:
    KeptErrors()
        : errno_(errno)
#ifdef _WIN32
          ,
          last_(GetLastError())
#endif
    {
    }
    KeptErrors(const KeptErrors&) = delete;
    KeptErrors& operator=(const KeptErrors&) = delete;
    ~KeptErrors() {
#ifdef _WIN32
        SetLastError(last_);
#endif
        errno = errno_;
    }

private:
    int errno_;
#ifdef _WIN32
    DWORD last_;
#endif
};

}  // namespace

void note(Note kind, const std::string& device, const std::string& what, int error) {
    const KeptErrors kept;
    if (kind == Note::failure) {
        t_last.error = error;
        t_last.reason = what;
    }
    const std::string text = "ostrelio: " + (device.empty() ? what : device + ": " + what);
    Sink& s = sink();
    const std::lock_guard<std::recursive_mutex> hold(s.lock);
    if (s.handler) {
        s.handler(s.context, static_cast<int>(kind), error, text.c_str());
        return;
    }
    if (!s.err_ready) {
        s.err.use_stderr();
        s.err_ready = true;
    }
    // A reader that went away: the note is lost, the program goes on.
    (void)s.err.write(text + "\n");
}

}  // namespace ostrelio

extern "C" {

void oline_set_note_handler(oline_note_handler handler, void* context) {
    ostrelio::Sink& s = ostrelio::sink();
    const std::lock_guard<std::recursive_mutex> hold(s.lock);
    s.handler = handler;
    s.context = handler ? context : nullptr;
}

size_t oline_last_note(char* out, size_t size, int* error) {
    const ostrelio::LastNote& last = ostrelio::t_last;
    if (error) *error = last.error;
    const std::string& reason = last.reason;
    if (out && size > 0) {
        const std::size_t n = reason.size() < size ? reason.size() : size - 1;
        std::memcpy(out, reason.data(), n);
        out[n] = '\0';
    }
    return reason.size();
}

void oline_clear_note(void) { ostrelio::t_last = ostrelio::LastNote{}; }

}  // extern "C"
