#include "system/MachineProbes.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/DebugOutput.h"
#include "system/SystemTexts.h"

namespace ferrovane {
namespace {

struct InterfaceListFree {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

std::string ReadFirstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// "00:1a:2b:3c:4d:5e" from sysfs into bytes.
std::vector<unsigned char> ParseSysfsAddress(const std::string& text) {
    std::vector<unsigned char> bytes;
    std::istringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ':')) {
        char* end = nullptr;
        const unsigned long byte = std::strtoul(part.c_str(), &end, 16);
        if (part.size() != 2 || *end != '\0') return {};
        bytes.push_back(static_cast<unsigned char>(byte));
    }
    return bytes;
}

bool IsAllZero(const std::vector<unsigned char>& bytes) {
    for (unsigned char byte : bytes) {
        if (byte != 0) return false;
    }
    return true;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// mountinfo escapes blanks and backslashes as three octal digits.
std::string Unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
            IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

std::string WithTrailingSlash(std::string path) {
    if (path.empty() || path.back() != '/') path.push_back('/');
    return path;
}

int BusTypeFromSysfsPath(const std::string& path) {
    if (path.find("/usb") != std::string::npos) return kBusTypeUsb;
    if (path.find("/nvme") != std::string::npos) return kBusTypeNvme;
    if (path.find("/ata") != std::string::npos) return kBusTypeSata;
    return kBusTypeUnknown;
}

}  // namespace

std::string FormatHardwareAddress(const unsigned char* bytes, std::size_t length) {
    std::string text;
    char pair[4];
    for (std::size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof(pair), "%02X", bytes[i]);
        if (i > 0) text.push_back('-');
        text += pair;
    }
    return text;
}

std::string GetAdapterAddressText() {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) {
        std::fputs(text::kAdaptersFailed, stdout);
        return {};
    }
    std::unique_ptr<ifaddrs, InterfaceListFree> list(raw);
    for (ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (entry->ifa_flags & IFF_LOOPBACK) continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (address->sin_addr.s_addr == INADDR_ANY) continue;
        const auto bytes = ParseSysfsAddress(
            ReadFirstLine(std::string("/sys/class/net/") + entry->ifa_name + "/address"));
        if (bytes.empty() || IsAllZero(bytes)) continue;
        return FormatHardwareAddress(bytes.data(), bytes.size());
    }
    return {};
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    std::istringstream stream{std::string(text)};
    std::string line;
    while (std::getline(stream, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint, options, field;
        if (!(fields >> id >> parent >> device >> root >> mountPoint >> options)) continue;
        while (fields >> field && field != "-") {
        }
        std::string type, source;
        if (!(fields >> type >> source)) continue;
        if (source.rfind("/dev/", 0) != 0 || device.rfind("0:", 0) == 0) continue;
        MountEntry entry;
        entry.device_number = device;
        entry.root = Unescape(root);
        entry.mount_point = Unescape(mountPoint);
        entry.source = Unescape(source);
        entry.read_only = options == "ro" || options.rfind("ro,", 0) == 0;
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

std::string ChooseBestMount(const std::vector<MountCandidate>& candidates) {
    const MountCandidate* best = nullptr;
    std::uint64_t bestFree = 0;
    for (const auto& candidate : candidates) {
        if (candidate.usb) continue;
        if (candidate.free_bytes > bestFree) {
            best = &candidate;
            bestFree = candidate.free_bytes;
        }
    }
    if (best) return best->mount_point;
    return candidates.empty() ? std::string() : candidates.front().mount_point;
}

bool QueryDriveBusType(const std::string& devicePath, int& busType) {
    std::string number = devicePath;
    if (devicePath.rfind("/dev/", 0) == 0) {
        struct stat info {};
        if (::stat(devicePath.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return false;
        number = std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
    }
    char resolved[PATH_MAX];
    if (!::realpath(("/sys/dev/block/" + number).c_str(), resolved)) return false;
    busType = BusTypeFromSysfsPath(resolved);
    return true;
}

bool QueryFolderBusType(const std::string& folder, int& busType) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return false;
    return QueryDriveBusType(
        std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev)), busType);
}

std::string GetBestFixedDrive() {
    std::ifstream file("/proc/self/mountinfo");
    std::stringstream content;
    content << file.rdbuf();
    std::vector<MountCandidate> candidates;
    for (const MountEntry& mount : ParseMountInfo(content.str())) {
        if (mount.read_only || mount.root != "/") continue;
        MountCandidate candidate;
        candidate.mount_point = WithTrailingSlash(mount.mount_point);
        int busType = kBusTypeUnknown;
        candidate.usb = QueryDriveBusType(mount.device_number, busType) && busType == kBusTypeUsb;
        struct statvfs space {};
        if (::statvfs(mount.mount_point.c_str(), &space) == 0) {
            candidate.free_bytes = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
        }
        candidates.push_back(std::move(candidate));
    }
    return ChooseBestMount(candidates);
}

std::uint8_t FolderAccessFromError(int error) {
    switch (error) {
        case 0:
            return kFolderWritable;
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
            return kFolderNotWritable;
        default:
            return kFolderAccessUnknown;
    }
}

std::uint8_t CheckFolderWriteAccess(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return kFolderAccessUnknown;
    if (!S_ISDIR(info.st_mode)) return kFolderNotWritable;
    // The effective ids decide, as the kernel will when a file is created.
    const int result = ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS);
    return FolderAccessFromError(result == 0 ? 0 : errno);
}

}  // namespace ferrovane
