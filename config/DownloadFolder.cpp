#include "config/DownloadFolder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "system/MachineProbes.h"

namespace ferrovane {
namespace {

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

bool SameDevice(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev;
}

}  // namespace

std::string WithTrailingSeparator(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    return folder;
}

std::string DefaultDownloadRoot() {
    const std::string home = HomeFolder();
    const std::string mount = GetBestFixedDrive();
    if (mount.empty() || SameDevice(home, mount)) return WithTrailingSeparator(home);
    return WithTrailingSeparator(mount);
}

}  // namespace ferrovane
