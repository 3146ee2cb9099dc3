// Whether the download folder is still the one the program writes to: a
// folder on a disk that was unplugged or a network share that went away is
// not, nor a mount point whose file system was unmounted (the empty folder
// left beneath lies on another device, and what was written there would land
// on the wrong disk).
#pragma once

#include <cstdint>
#include <string>

namespace ferrovane {

struct FolderIdentity {
    std::uint64_t device = 0;
    bool known = false;  // the folder was there when it was taken
};

// The folder's device now; unknown when it is not there (or not a folder).
FolderIdentity IdentityOf(const std::string& folder);

// The folder is there, a folder, on the device it was taken on. A folder never
// seen (unknown identity) counts as there: nothing tells it went away.
bool FolderStillThere(const std::string& folder, const FolderIdentity& identity);

}  // namespace ferrovane
