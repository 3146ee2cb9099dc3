#include "core/LogModule.h"

#include <fcntl.h>
#include <glog/logging.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/DataDirectory.h"
#include "platform/PrivateFiles.h"
#include "platform/TextConversion.h"

namespace ferrovane {
namespace {

struct LogState {
    std::mutex filterLock;
    std::set<std::string> filter;
    std::filesystem::path folder;
    std::filesystem::path filterPath;
    std::once_flag glogStarted;
    std::filesystem::path glogFolder;  // where glog writes now; UI thread only
    CLogChannel kernelModule;
};

LogState& State() {
    static auto* state = new LogState;  // used by threads until the process ends
    return *state;
}

std::string_view Trim(std::string_view text) {
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::string ToUpper(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

bool ChannelEnabledByFilter(std::string_view name) {
    auto& state = State();
    std::lock_guard lock(state.filterLock);
    const auto& filter = state.filter;
    if (filter.size() == 1 && *filter.begin() == "any") return true;
    // A single entry naming one channel enables that channel: a filter written
    // to follow one channel would otherwise silence everything.
    return !filter.empty() && filter.count(ToUpper(name)) > 0;
}

}  // namespace

bool PrepareLogging() {
    auto& state = State();
    const auto folder = platform::GetDataDirectory() / kLogFolderName;
    {
        std::lock_guard lock(state.filterLock);
        state.folder = folder;
    }
    // The logs tell the account, the folders and the proxy: the player's only.
    std::error_code error;
    if (!platform::CreatePrivateFolders(folder, error)) return false;

    const auto filterPath = folder / kLogFilterFileName;
    const int fd = platform::OpenPrivateFile(filterPath, O_RDWR | O_APPEND);
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "a+") : nullptr;
    if (!file) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    std::fseek(file, 0, SEEK_END);
    if (std::ftell(file) == 0) std::fputs("any", file);
    std::fclose(file);
    std::lock_guard lock(state.filterLock);
    state.filterPath = filterPath;
    return true;
}

void LoadLogFilter() {
    auto& state = State();
    std::lock_guard lock(state.filterLock);
    if (!state.filter.empty() || state.filterPath.empty()) return;
    std::error_code error;
    const auto size = std::filesystem::file_size(state.filterPath, error);
    if (error || size == 0 || size > kMaxLogFilterBytes) return;
    std::ifstream in(state.filterPath, std::ios::binary);
    if (!in) return;
    std::stringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const auto entry = Trim(std::string_view(text).substr(start, end - start));
        if (!entry.empty()) state.filter.emplace(entry);
        start = end + 1;
    }
}

void StartLogLibrary() {
    auto& state = State();
    const std::filesystem::path folder = LogFolder();
    std::call_once(state.glogStarted, [&] {
        FLAGS_log_dir = folder.string();
        FLAGS_logfile_mode = static_cast<std::int32_t>(platform::kPrivateFileMode);
        google::InitGoogleLogging(kProgramName);
        state.glogFolder = folder;
    });
    // A second start in the same process (the tests start several programs)
    // logs into its own folder, not the first one's.
    if (folder != state.glogFolder) {
        const std::string base = (folder / (std::string(kProgramName) + ".log.INFO.")).string();
        google::SetLogDestination(google::GLOG_INFO, base.c_str());
        state.glogFolder = folder;
    }
}

void FlushLogs() { google::FlushLogFiles(google::GLOG_INFO); }

std::filesystem::path LogFolder() {
    std::lock_guard lock(State().filterLock);
    return State().folder;
}

std::filesystem::path LogFilterPath() {
    std::lock_guard lock(State().filterLock);
    return State().filterPath;
}

std::set<std::string> LogFilterEntries() {
    std::lock_guard lock(State().filterLock);
    return State().filter;
}

void ResetLogFilterForTesting() {
    std::lock_guard lock(State().filterLock);
    State().filter.clear();
}

CLogChannel::CLogChannel(std::string_view name) {
    if (name.empty()) return;
    m_enabled = ChannelEnabledByFilter(name);
    if (m_enabled) m_name = name;
}

void LogFormat(const CLogChannel& channel, const char* format, ...) {
    if (!channel.IsEnabled() || !format) return;
    va_list args;
    va_start(args, format);
    va_list sizing;
    va_copy(sizing, args);
    const int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (length >= 0) {
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(length));
        LogText(channel, text);
    }
    va_end(args);
}

void LogFormat(const CLogChannel& channel, const wchar_t* format, ...) {
    if (!channel.IsEnabled() || !format) return;
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list args;
        va_start(args, format);
        const int length = std::vswprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        if (length >= 0) {
            LogText(channel, platform::WideToUtf8(std::wstring_view(
                                 buffer.data(), static_cast<std::size_t>(length))));
            return;
        }
        // vswprintf reports both "too small" and "bad text" as -1; stop growing at 1 MiB.
        if (buffer.size() >= (1u << 20)) return;
        buffer.resize(buffer.size() * 4);
    }
}

void LogText(const CLogChannel& channel, std::string_view text) {
    if (!channel.IsEnabled()) return;
    google::LogMessage("LogModule.cpp", 310, google::GLOG_INFO).stream()
        << channel.Name() << ":" << text;
}

const CLogChannel& KernelModuleLog() { return State().kernelModule; }

void CreateKernelModuleLog() { State().kernelModule = CLogChannel(kKernelModuleChannel); }

}  // namespace ferrovane
