// The processes a command started, to stop them all: a command is often a
// shell whose own children outlive it, or ignore the SIGTERM it dies of.
// halvo-sim adopts every orphan among them (a child subreaper, on Linux),
// so that they stay its descendants, and signals each one; the command
// keeps halvo-sim's process group, and with it the terminal, so a program
// run under halvo-sim reads its keyboard as it would in the shell.
// Elsewhere only the command itself is reached.
#ifndef HALVO_SIM_PROCESS_TREE_H
#define HALVO_SIM_PROCESS_TREE_H

#include <sys/types.h>

#include <vector>

namespace halvo_sim {

// Orphaned descendants are re-parented to this process from now on.
void adopt_orphans();

// This process's descendants: children, theirs, and so on.
std::vector<pid_t> descendants();

// Reaps adopted descendants that have ended, stopping at keep (whose
// status the caller waits for).
void reap_others(pid_t keep);

}  // namespace halvo_sim

#endif
