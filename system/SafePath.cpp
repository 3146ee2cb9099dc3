#include "system/SafePath.h"

namespace ferrovane {

bool IsSafeRelativeName(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return false;
    if (name.front() == '/' || name.front() == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;  // "C:…" names a drive of its own
    if (name.back() == '/' || name.back() == '\\') return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = name.find_first_of("/\\", start);
        const std::string_view part =
            name.substr(start, end == std::string_view::npos ? end : end - start);
        if (part == "..") return false;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return true;
}

bool IsInsideFolder(const std::filesystem::path& folder, const std::filesystem::path& path) {
    std::error_code ec;
    const auto base = std::filesystem::weakly_canonical(folder, ec);
    if (ec) return false;
    // The file itself may be a link: it is removed, never followed, so only
    // its folder is resolved.
    const auto parent = std::filesystem::weakly_canonical(path.parent_path(), ec);
    if (ec || path.filename().empty()) return false;
    const auto resolved = parent / path.filename();
    auto baseIt = base.begin();
    auto pathIt = resolved.begin();
    for (; baseIt != base.end(); ++baseIt, ++pathIt) {
        if (baseIt->empty()) continue;  // the empty last element of a folder ending in '/'
        if (pathIt == resolved.end() || *pathIt != *baseIt) return false;
    }
    return pathIt != resolved.end();
}

}  // namespace ferrovane
