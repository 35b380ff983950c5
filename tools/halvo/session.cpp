/*
 * Looks up a call subcommand by name and runs it between the opening and closing of its link. The
 * command's family decides which of the Session's two records is opened, traced, closed and read
 * for the error text. A negative result, from the open or from the command, marks failure.
 */
#include "session.h"

#include <algorithm>

#include "output.h"

namespace halvo_cli {
namespace {

int open_link(Family family, Session& s) {
    switch (family) {
        case Family::kController: return halvo_init(&s.controller);
        case Family::kIcs: return ics_init(&s.ics);
        case Family::kNone: break;
    }
    // A command without a link counts as opened, so run_command goes on to run it.
    return 0;
}

void set_trace(Family family, Session& s) {
    if (family == Family::kController) s.controller.debug = 1;
    if (family == Family::kIcs) s.ics.debug = 1;
}

// Either close call closes the one port, whichever family opened it.
void close_link(Family family, Session& s) {
    if (family == Family::kController) halvo_close(&s.controller);
    if (family == Family::kIcs) ics_close(&s.ics);
}

const char* error_text(Family family, const Session& s) {
    return family == Family::kIcs ? s.ics.error : s.controller.error;
}

}  // namespace

const Command* find_command(const std::string& name) {
    // The controller table is searched first, so it wins if both tables hold the name.
    for (const auto* table : {&controller_commands(), &ics_commands()}) {
        const auto c = std::find_if(table->begin(), table->end(), [&name](const Command& command) {
            return name == command.name;
        });
        if (c != table->end()) return &*c;
    }
    return nullptr;
}

int run_command(const Command& command, const Args& args, bool trace) {
    Session session;
    int result = open_link(command.family, session);
    if (result >= 0) {
        if (trace) set_trace(command.family, session);
        result = command.run(session, args);
    }
    close_link(command.family, session);
    if (result >= 0) return 0;
    print_error_text(error_text(command.family, session));
    return kFailureStatus;
}

}  // namespace halvo_cli
