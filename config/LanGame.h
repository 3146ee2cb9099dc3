// The game as the machines of the local network name it: the list digest
// both the sharing and the downloading machine compute from their own file
// list (the same game and version give the same digest; nothing secret goes
// in, and nothing of it can be read back), and a file's place in that list,
// which is all a request names (never a path).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/ConfigTask.h"

namespace ferrovane {

// 32 lower-case hex digits: SHA-256 over every entry's save name, size and
// MD5 (lower case), in list order, cut to its first 16 bytes.
std::string LanListDigest(const std::vector<tagConfigTask>& list);
// The place of the entry with `url` in `list`.
std::optional<std::uint32_t> LanPlaceOf(const std::vector<tagConfigTask>& list,
                                        const std::string& url);

}  // namespace ferrovane
