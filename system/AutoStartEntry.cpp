#include "system/AutoStartEntry.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "system/SafePath.h"

namespace ferrovane {
namespace {

constexpr const char* kExecPrefix = "Exec=";

std::filesystem::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

}  // namespace

CAutoStartEntry::CAutoStartEntry(std::string name) : m_name(std::move(name)) {}

bool CAutoStartEntry::IsUsable() const {
    return IsSafeRelativeName(m_name) && m_name.find_first_of("/\\") == std::string::npos;
}

std::filesystem::path CAutoStartEntry::Folder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
        return std::filesystem::path(config) / "autostart";
    }
    return HomeFolder() / ".config" / "autostart";
}

std::filesystem::path CAutoStartEntry::FilePath() const { return Folder() / (m_name + ".desktop"); }

std::string CAutoStartEntry::CurrentProgramPath() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

std::string CAutoStartEntry::QuoteExecArgument(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

std::optional<std::string> CAutoStartEntry::UnquoteExecArgument(const std::string& text) {
    if (text.size() < 2 || text.front() != '"') return std::nullopt;
    std::string plain;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            plain.push_back(text[++i]);
            continue;
        }
        if (text[i] == '"') {
            // The argument ends here: the line ends too, or a space follows.
            if (i + 1 == text.size() || text[i + 1] == ' ') return plain;
            return std::nullopt;
        }
        plain.push_back(text[i]);
    }
    return std::nullopt;  // no closing quote
}

std::string CAutoStartEntry::ExecLine(const std::string& programPath) {
    return QuoteExecArgument(programPath) + " " + kStartInTray;
}

std::optional<std::string> CAutoStartEntry::ReadExecLine() const {
    if (!IsUsable()) return std::nullopt;
    std::ifstream file(FilePath());
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind(kExecPrefix, 0) == 0) return line.substr(std::string(kExecPrefix).size());
    }
    return std::nullopt;
}

std::optional<std::string> CAutoStartEntry::ReadProgram() const {
    const auto exec = ReadExecLine();
    return exec ? UnquoteExecArgument(*exec) : std::nullopt;
}

bool CAutoStartEntry::Set(const std::string& programPath) const {
    if (!IsUsable() || programPath.empty()) return false;
    if (ReadExecLine() == ExecLine(programPath)) return true;
    std::error_code ec;
    std::filesystem::create_directories(Folder(), ec);
    const std::filesystem::path temp = FilePath().string() + ".tmp";
    {
        std::ofstream file(temp, std::ios::trunc);
        file << "[Desktop Entry]\nType=Application\nName=" << m_name << "\n"
             << kExecPrefix << ExecLine(programPath) << "\nX-GNOME-Autostart-enabled=true\n";
        if (!file.flush()) return false;
    }
    std::filesystem::rename(temp, FilePath(), ec);
    return !ec;
}

bool CAutoStartEntry::Remove() const {
    if (!IsUsable()) return false;
    std::error_code ec;
    std::filesystem::remove(FilePath(), ec);
    return !ec;
}

}  // namespace ferrovane
