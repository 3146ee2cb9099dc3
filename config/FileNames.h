// What the task-list rules (building the list, checking it, checking the
// files) say alike of a file's name in the download folder: the partial file
// beside it, the file system's limits, and when two names are one file.
// The leaf the rules share: it includes nothing else of config/, and the
// rules include each other in one direction only (a test checks it).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "nimbradl/NimbraEngine.h"
#include "platform/Translation.h"

namespace ferrovane {

// The partial file the download engine keeps beside a file it is fetching.
using nimbradl::kPartialSuffix;

// Longest file name component and longest path (without its NUL) on Linux.
inline constexpr std::size_t kNameMaxBytes = 255;
inline constexpr std::size_t kPathMaxBytes = 4095;

// printf-style formatting into a string.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A rule's sentence for the log (its ids are the log's English) or, `shown`,
// in the run's language.
template <typename... Args>
std::string RuleSentence(bool shown, const char* format, Args... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    return FormatText(shown ? platform::Tr(format) : format, args...);
#pragma GCC diagnostic pop
}

// The save name as the file system resolves it: '\' read as '/' (as the safe
// path check reads it), empty and "." components dropped. Two names with the
// same key are the same file.
std::string FileSystemKey(std::string_view saveName);

// The sentence when `folder` + `saveName` or its partial file would be a path
// longer than the file system allows: for the log, or (`shown`) in the run's
// language.
std::optional<std::string> PathTooLong(const std::string& folder, const std::string& saveName,
                                       bool shown = false);

}  // namespace ferrovane
