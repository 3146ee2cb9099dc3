#include "platform/DataDirectory.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/ProgramDirectory.h"

namespace platform {
namespace {

std::filesystem::path UserDataHome() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return data;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && home[0] == '/' ? home : "/tmp") / ".local" / "share";
}

bool IsInstalledCopy(const std::filesystem::path& programFolder) {
    std::error_code error;
    if (std::filesystem::exists(programFolder / kInstalledMarker, error)) return true;
    return ::access(programFolder.c_str(), W_OK) != 0;
}

}  // namespace

bool UsesUserDataDirectory() { return IsInstalledCopy(GetProgramDirectory()); }

std::filesystem::path GetDataDirectory() {
    const auto program = GetProgramDirectory();
    return IsInstalledCopy(program) ? UserDataHome() / kDataFolderName : program;
}

}  // namespace platform
