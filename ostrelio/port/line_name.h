// The names of the line: the grammar OSTRELIO_COM3 and oline_select share,
// the platform's default and the line chosen for the next opening. Every
// layer that needs to know what a name is asks here (through
// ostrelio_select.h from outside the board library).
#ifndef OSTRELIO_LINE_NAME_H
#define OSTRELIO_LINE_NAME_H

#include <optional>
#include <string>

namespace ostrelio {

enum class NameForm : unsigned char { none, sim, replay, tcp, rfc2217, device };

struct LineName {
    NameForm form = NameForm::none;
    std::string text;  // the whole name, for the notes
    std::string rest;  // after the prefix: sim's options, replay's source
};

LineName parse_line_name(const std::string& name);

// OLINE_KIND_* of a form.
int kind_of(NameForm form);

const char* default_line();

// The selection, else OSTRELIO_COM3 when set and not empty, else the
// default.
std::string chosen_line();

// The selection (nullopt: none, the variable applies).
std::optional<std::string> selected_line();
void select_line(std::optional<std::string> name);

// Where the trace goes: the selection, else OSTRELIO_TRACE; "" or nullopt
// for no trace, "-" for stderr.
std::optional<std::string> chosen_trace();
void select_trace(std::optional<std::string> target);

}  // namespace ostrelio

#endif
