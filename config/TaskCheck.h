// The file list, from conf.db or from the server, is checked before anything
// is handed out. An entry that cannot be downloaded as it stands is refused
// with a sentence for the user: no address, a name that would leave the
// download folder or that the file system would refuse, an MD5 that is not 32
// hex digits, or an address or file that an earlier entry already names (the
// first entry wins; completion is booked by address and each file is written
// by one task only).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ConfigTask.h"

namespace ferrovane {

// Longest file name component and longest path (without its NUL) on Linux.
inline constexpr std::size_t kNameMaxBytes = 255;
inline constexpr std::size_t kPathMaxBytes = 4095;

// printf-style formatting into a string.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The save name as the file system resolves it: '\' read as '/' (as the safe
// path check reads it), empty and "." components dropped. Two names with the
// same key are the same file.
std::string FileSystemKey(std::string_view saveName);

// Removes the refused entries from `tasks`, keeping the order of the others,
// logs each (in the log's English) and returns one sentence per refused
// entry in the run's language.
std::vector<std::string> RefuseUnusableTasks(std::vector<tagConfigTask>& tasks);

// The sentence when `folder` + `saveName` or its partial file would be a path
// longer than the file system allows: for the log, or (`shown`) in the run's
// language.
std::optional<std::string> PathTooLong(const std::string& folder, const std::string& saveName,
                                       bool shown = false);

}  // namespace ferrovane
