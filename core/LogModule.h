// Named logging channels over glog, switched on or off once at start by the
// filter file "Logs/LogConfig.cfg" beside the program.
//
// Filter file: entries separated by ';', trimmed, empty ones ignored. "any"
// alone enables every channel; otherwise the entries are channel names in
// upper case. A new or empty file gets "any". Files over 1 MiB are not read.
#pragma once

#include <cstdarg>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace ferrovane {

inline constexpr const char* kProgramName = "Ferrovane";
inline constexpr const char* kLogFolderName = "Logs";
inline constexpr const char* kLogFilterFileName = "LogConfig.cfg";
inline constexpr std::uintmax_t kMaxLogFilterBytes = 1048576;

// Channel names shared by several subsystems.
inline constexpr const char* kKernelModuleChannel = "KernelModule";
inline constexpr const char* kKernelChannel = "Vantor.ZEL.Kernel";
inline constexpr const char* kUiControllerChannel = "UIController";
inline constexpr const char* kNetClientChannel = "Vantor.ZEL.NetClient";

// Creates "Logs" beside the program and the filter file in it ("any" when new
// or empty). False when either cannot be made: logging then stays off.
bool PrepareLogging();
// Reads the filter file once; later calls do nothing while the filter holds entries.
void LoadLogFilter();
// Points glog at the log folder and starts it under the program name (once per process).
void StartLogLibrary();
// Writes out what glog still buffers (exit paths, tests).
void FlushLogs();

std::filesystem::path LogFolder();
std::filesystem::path LogFilterPath();
std::set<std::string> LogFilterEntries();
// Empties the filter so LoadLogFilter reads the file again (tests only: a
// running program decides its channels once).
void ResetLogFilterForTesting();

class CLogChannel {
public:
    CLogChannel() = default;  // a disabled channel
    explicit CLogChannel(std::string_view name);

    bool IsEnabled() const { return m_enabled; }
    const std::string& Name() const { return m_name; }

private:
    bool m_enabled = false;
    std::string m_name;  // kept only when enabled
};

// Formats only when the channel is enabled. Narrow texts are UTF-8.
void LogFormat(const CLogChannel& channel, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Wide format, glibc conventions: %ls for a wide string, %s for a narrow (UTF-8) one.
void LogFormat(const CLogChannel& channel, const wchar_t* format, ...);
// One INFO line "name:text".
void LogText(const CLogChannel& channel, std::string_view text);

// The process-wide "KernelModule" channel that every module writes to; a
// disabled channel until the root's start-up created it.
const CLogChannel& KernelModuleLog();
void CreateKernelModuleLog();

}  // namespace ferrovane
