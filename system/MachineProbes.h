// Probes of the local machine: the network adapter address that identifies
// it, the fixed non-USB disk with the most room for the default download
// folder, the bus a disk hangs on, and whether the user may write into a
// folder. Each degrades to a neutral answer and never fails its caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferrovane {

// Bus types as the storage property query reports them.
inline constexpr int kBusTypeUnknown = 0;
inline constexpr int kBusTypeUsb = 7;
inline constexpr int kBusTypeSata = 11;
inline constexpr int kBusTypeNvme = 17;

// CheckFolderWriteAccess answers.
inline constexpr std::uint8_t kFolderWritable = 0;
inline constexpr std::uint8_t kFolderNotWritable = 1;
inline constexpr std::uint8_t kFolderAccessUnknown = 255;

// "00-1A-2B-3C-4D-5E" for the first interface with an IPv4 address other
// than 0.0.0.0 and a hardware address (loopback has none); empty when none.
std::string GetAdapterAddressText();
// Upper-case byte pairs joined by '-'.
std::string FormatHardwareAddress(const unsigned char* bytes, std::size_t length);

// The mount point ("/data/") of the fixed, non-USB, writable block-device
// mount with the most space available to the user; the first such mount when
// none has free space; empty when the system lists none.
std::string GetBestFixedDrive();

// A device as "/dev/sda1" or "major:minor". False when it cannot be found.
bool QueryDriveBusType(const std::string& devicePath, int& busType);
// The bus type of the disk holding `folder`.
bool QueryFolderBusType(const std::string& folder, int& busType);

// 0 writable, 1 not writable, 255 the check itself failed (no such folder).
std::uint8_t CheckFolderWriteAccess(const std::string& path);
// The answer for an errno of the access check.
std::uint8_t FolderAccessFromError(int error);

// One line of /proc/self/mountinfo that names a mounted block device.
struct MountEntry {
    std::string device_number;  // "major:minor"
    std::string root;           // the mounted part of the file system
    std::string mount_point;
    std::string source;  // "/dev/…"
    bool read_only = false;
};
std::vector<MountEntry> ParseMountInfo(std::string_view text);

struct MountCandidate {
    std::string mount_point;
    bool usb = false;
    std::uint64_t free_bytes = 0;
};
// Strictly most free bytes wins, ties keep the earlier mount, USB never wins;
// the first candidate's mount when none has room; empty for an empty list.
std::string ChooseBestMount(const std::vector<MountCandidate>& candidates);

}  // namespace ferrovane
