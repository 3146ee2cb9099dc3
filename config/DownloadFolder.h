// Where downloads go by default, and the form every download folder is kept in.
#pragma once

#include <string>

namespace ferrovane {

// The user's home folder when it lies on the best fixed disk (the usual
// single-disk machine), else that disk's mount point; the home folder when
// no disk qualifies. Ends with '/'.
std::string DefaultDownloadRoot();

// `folder` ending with exactly one '/', so that a file name can be appended.
std::string WithTrailingSeparator(std::string folder);

}  // namespace ferrovane
