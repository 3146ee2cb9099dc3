#include "config/FolderPresence.h"

#include <sys/stat.h>

namespace ferrovane {

FolderIdentity IdentityOf(const std::string& folder) {
    struct stat info {};
    if (folder.empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    return {static_cast<std::uint64_t>(info.st_dev), true};
}

bool FolderStillThere(const std::string& folder, const FolderIdentity& identity) {
    if (!identity.known) return true;
    const FolderIdentity now = IdentityOf(folder);
    return now.known && now.device == identity.device;
}

}  // namespace ferrovane
