// The download folder named on a front end's command line, made ready before
// the modules start: the configuration then loads straight into it
// (UseStartFolder).
#pragma once

#include <optional>
#include <string>

namespace ferrovane {

// The folder as the configuration keeps it: absolute, normalised, created
// when missing, ending in '/'. Nothing when it cannot be used; `why` then
// says what stood in the way in the run's language ("不是文件夹", "没有写入权限",
// …: FileSystemErrorText; the system's own words go to the debug output).
std::optional<std::string> PrepareFolder(const std::string& folder, std::string& why);

}  // namespace ferrovane
