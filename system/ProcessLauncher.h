// Starts another program with an argument vector; no shell is involved, so
// no argument is ever parsed again.
#pragma once

#include <string>
#include <vector>

namespace ferrovane {

// Starts `program` (a path) with `arguments`; a regular file that the user
// may not execute is made executable for the user first. The child is
// reaped in the background. 0, or the errno of the failure.
int LaunchProgram(const std::string& program, const std::vector<std::string>& arguments);

// Starts the very file `fd` is open on (for reading), not whatever its name
// points at by now: argv[0] is `name`, the working folder `folder`. The child
// gets the standard streams and, for a script ("#!": its interpreter reads it
// from there), the file itself as descriptor 3; nothing else of ours. The
// file is made executable for the user first. `fd` stays the caller's. 0, or
// the errno of the failure.
int LaunchProgramFromDescriptor(int fd, const std::string& name,
                                const std::vector<std::string>& arguments,
                                const std::string& folder);

// As LaunchProgram, with `program` looked up in PATH (xdg-open).
int LaunchCommand(const std::string& command, const std::vector<std::string>& arguments);

// The environment a started program gets: ours, with the player's own
// LANGUAGE in place of the one this run set for its texts.
std::vector<std::string> ChildEnvironment();

}  // namespace ferrovane
