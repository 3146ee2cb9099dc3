#include "ui/common/StartFolder.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/DebugOutput.h"
#include "system/FileSystemErrors.h"

namespace ferrovane {

std::optional<std::string> PrepareFolder(const std::string& folder, std::string& why) {
    std::error_code error;
    auto path = std::filesystem::absolute(folder, error).lexically_normal();
    if (!error) std::filesystem::create_directories(path, error);
    if (error || !std::filesystem::is_directory(path)) {
        // The kind in the player's words; the system's own for the debug output.
        if (error) platform::OutputDebugString("download folder: " + error.message());
        why = FileSystemErrorText(error ? error.value() : ENOTDIR);
        return std::nullopt;
    }
    std::string text = path.string();
    if (text.back() != '/') text.push_back('/');
    return text;
}

}  // namespace ferrovane
