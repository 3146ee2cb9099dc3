// File names that come from conf.db or from the server end up as paths under
// the download folder; these checks keep every such path inside it.
#pragma once

#include <filesystem>
#include <string_view>

namespace ferrovane {

// A relative name without NUL, without a leading separator or drive letter,
// and without a ".." component ('/' and '\' both count as separators).
bool IsSafeRelativeName(std::string_view name);

// True when `path`, with symbolic links of its folders resolved, lies inside
// `folder` (not the folder itself).
bool IsInsideFolder(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace ferrovane
