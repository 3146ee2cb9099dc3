#include "platform/ProgramDirectory.h"

#include <mutex>
#include <system_error>

namespace platform {
namespace {

std::mutex g_lock;
std::filesystem::path g_override;

}  // namespace

std::filesystem::path GetProgramDirectory() {
    {
        std::lock_guard lock(g_lock);
        if (!g_override.empty()) return g_override;
    }
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::filesystem::current_path(error);
    return exe.parent_path();
}

void SetProgramDirectory(const std::filesystem::path& folder) {
    std::lock_guard lock(g_lock);
    g_override = folder;
}

}  // namespace platform
