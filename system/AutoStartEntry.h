// Start with the session: an XDG autostart entry
// "~/.config/autostart/<name>.desktop" that runs the program into the tray
// (kStartInTray): the download goes on out of sight, and the page loads only
// when the player first opens the window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ferrovane {

// The argument the entry starts the program with.
inline constexpr const char* kStartInTray = "--tray";

class CAutoStartEntry {
public:
    // `name` is the configuration's "regedit_path"; a name that is empty or
    // would leave the autostart folder makes every operation fail.
    explicit CAutoStartEntry(std::string name);

    bool IsUsable() const;
    std::filesystem::path FilePath() const;
    // The program the entry starts, or nothing when there is no entry.
    std::optional<std::string> ReadProgram() const;
    // Writes the entry unless it already starts `programPath` into the tray
    // (an older entry without the argument is written again).
    bool Set(const std::string& programPath) const;
    // Missing counts as removed.
    bool Remove() const;

    // $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
    static std::filesystem::path Folder();
    // The running program's full path.
    static std::string CurrentProgramPath();
    // `path` as one argument of a desktop entry's Exec line.
    static std::string QuoteExecArgument(const std::string& path);
    // The first argument of an Exec line: a quoted one, its end found past
    // escaped quotes; nothing for anything else.
    static std::optional<std::string> UnquoteExecArgument(const std::string& text);

private:
    static std::string ExecLine(const std::string& programPath);
    std::optional<std::string> ReadExecLine() const;

    std::string m_name;
};

}  // namespace ferrovane
