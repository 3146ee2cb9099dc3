// The folder the program runs from: "Database", "Logs", "skin" and the engine
// library live beside the program.
#pragma once

#include <filesystem>

namespace platform {

// The folder of /proc/self/exe, unless an override is in force.
std::filesystem::path GetProgramDirectory();
// Points every later GetProgramDirectory call elsewhere (tests, tools that
// work on another program folder); an empty path restores the real one.
void SetProgramDirectory(const std::filesystem::path& folder);

}  // namespace platform
