// The line and the trace chosen for the process, by value or by the
// environment, and the C calls of ostrelio_select.h.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ostrelio_select.h"
#include "port/line_name.h"

namespace ostrelio {
namespace {

// Set by any thread, read by com3_Init under the caller's line lock.
struct Selection {
    std::mutex lock;
    std::optional<std::string> line;
    std::optional<std::string> trace;
};

// A function-local static is built on the first call, and C++ makes that safe between threads, so
// the lock exists before anyone can take it.
Selection& selection() {
    static Selection instance;
    return instance;
}

std::optional<std::string> variable(const char* name) {
    // Read only: nothing in the project sets the environment once threads run.
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    if (!value) return std::nullopt;
    return std::string(value);
}

// Copies what fits, ends it with a zero byte and returns the full length, so a result of size or
// more means the text was cut: "COM12" with size 4 leaves "COM" and returns 5. A null out or size
// 0 only asks for the length.
std::size_t copy_out(const std::string& text, char* out, std::size_t size) {
    if (out && size > 0) {
        const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return text.size();
}

}  // namespace

// The copy is made while the lock is held, so a later select_line cannot change it under the
// caller.
std::optional<std::string> selected_line() {
    Selection& s = selection();
    const std::lock_guard<std::mutex> hold(s.lock);
    return s.line;
}

void select_line(std::optional<std::string> name) {
    Selection& s = selection();
    const std::lock_guard<std::mutex> hold(s.lock);
    s.line = std::move(name);
}

std::string chosen_line() {
    if (auto line = selected_line()) return *line;
    const auto named = variable("OSTRELIO_COM3");
    // A variable that is set but empty counts as unset here, unlike in chosen_trace.
    return named && !named->empty() ? *named : default_line();
}

std::optional<std::string> chosen_trace() {
    {
        Selection& s = selection();
        const std::lock_guard<std::mutex> hold(s.lock);
        // A selected "" is still a value, so it is returned and hides OSTRELIO_TRACE; only nullopt
        // falls through to the variable.
        if (s.trace) return s.trace;
    }
    return variable("OSTRELIO_TRACE");
}

void select_trace(std::optional<std::string> target) {
    Selection& s = selection();
    const std::lock_guard<std::mutex> hold(s.lock);
    s.trace = std::move(target);
}

}  // namespace ostrelio

extern "C" {

int oline_select(const char* name) {
    // An empty name is refused and the earlier selection stays; null is the way to clear it.
    if (name && !*name) return 0;
    ostrelio::select_line(name ? std::optional<std::string>(name) : std::nullopt);
    return 1;
}

int oline_selected(char* out, size_t size) {
    const auto line = ostrelio::selected_line();
    if (!line) {
        if (out && size > 0) out[0] = '\0';
        return -1;
    }
    return static_cast<int>(ostrelio::copy_out(*line, out, size));
}

size_t oline_chosen(char* out, size_t size) {
    return ostrelio::copy_out(ostrelio::chosen_line(), out, size);
}

const char* oline_default(void) { return ostrelio::default_line(); }

int oline_name_kind(const char* name) {
    // Answered before the call because a std::string must not be built from a null pointer.
    if (!name) return OLINE_KIND_NONE;
    return ostrelio::kind_of(ostrelio::parse_line_name(name).form);
}

// Unlike oline_select this accepts "", which turns the trace off even when the variable is set.
int oline_trace(const char* target) {
    ostrelio::select_trace(target ? std::optional<std::string>(target) : std::nullopt);
    return 1;
}

}  // extern "C"
