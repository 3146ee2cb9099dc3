// Start with the session: an XDG autostart entry
// "~/.config/autostart/<name>.desktop" that runs the program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ferrovane {

class CAutoStartEntry {
public:
    // `name` is the configuration's "regedit_path"; a name that is empty or
    // would leave the autostart folder makes every operation fail.
    explicit CAutoStartEntry(std::string name);

    bool IsUsable() const;
    std::filesystem::path FilePath() const;
    // The program the entry starts, or nothing when there is no entry.
    std::optional<std::string> ReadProgram() const;
    // Writes the entry unless it already starts `programPath`.
    bool Set(const std::string& programPath) const;
    // Missing counts as removed.
    bool Remove() const;

    // $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
    static std::filesystem::path Folder();
    // The running program's full path.
    static std::string CurrentProgramPath();
    // `path` as one argument of a desktop entry's Exec line.
    static std::string QuoteExecArgument(const std::string& path);
    static std::optional<std::string> UnquoteExecArgument(const std::string& text);

private:
    std::string m_name;
};

}  // namespace ferrovane
