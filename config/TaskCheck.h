// The file list, from conf.db or from the server, is checked before anything
// is handed out. An entry that cannot be downloaded as it stands is refused
// with a sentence for the user: no address, a name that would leave the
// download folder or that the file system would refuse, an MD5 that is not 32
// hex digits, or an address or file that an earlier entry already names (the
// first entry wins; completion is booked by address and each file is written
// by one task only).
#pragma once

#include <string>
#include <vector>

#include "model/ConfigTask.h"

namespace ferrovane {

// Removes the refused entries from `tasks`, keeping the order of the others,
// logs each (in the log's English) and returns one sentence per refused
// entry in the run's language.
std::vector<std::string> RefuseUnusableTasks(std::vector<tagConfigTask>& tasks);

}  // namespace ferrovane
