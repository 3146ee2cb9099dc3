#include "ui/common/StartFolder.h"

#include <filesystem>
#include <system_error>

namespace ferrovane {

std::optional<std::string> PrepareFolder(const std::string& folder, std::string& why) {
    std::error_code error;
    auto path = std::filesystem::absolute(folder, error).lexically_normal();
    if (!error) std::filesystem::create_directories(path, error);
    if (error || !std::filesystem::is_directory(path)) {
        why = error ? error.message() : "not a folder";
        return std::nullopt;
    }
    std::string text = path.string();
    if (text.back() != '/') text.push_back('/');
    return text;
}

}  // namespace ferrovane
