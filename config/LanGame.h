// The game as the machines of the local network name it: the list digest
// both the sharing and the downloading machine compute from their own file
// list (the same game and version give the same digest; nothing secret goes
// in, and nothing of it can be read back). A request names a file by its
// place in that list, never by a path.
#pragma once

#include <string>
#include <vector>

#include "model/ConfigTask.h"

namespace ferrovane {

// 32 lower-case hex digits: SHA-256 over every entry's save name, size and
// MD5 (lower case), in list order, cut to its first 16 bytes.
std::string LanListDigest(const std::vector<tagConfigTask>& list);

}  // namespace ferrovane
