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

// As LaunchProgram, with `program` looked up in PATH (xdg-open).
int LaunchCommand(const std::string& command, const std::vector<std::string>& arguments);

// The environment a started program gets: ours, with the player's own
// LANGUAGE in place of the one this run set for its texts.
std::vector<std::string> ChildEnvironment();

}  // namespace ferrovane
