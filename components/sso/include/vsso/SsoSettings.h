// The sign-in settings file "sso.conf": lines "Key=Value", '#' starts a
// comment. Looked for in the user's XDG config folder
// ($XDG_CONFIG_HOME/ferrovane/sso.conf, ~/.config when unset) and then in
// /etc/ferrovane/sso.conf; for each key the first file that holds it wins.
//
//   Version=1.2.0                  version of the installed component
//   Library=/opt/vantor/sso/libVantorSSO.so   the installed component
//   LoginUrl=https://login.example/sso/login  the component's login endpoint
//   FlagServerHost=numbers.example            the account-flag server's name
//   FlagServerAddress=192.0.2.10              used when the name does not resolve
//   FlagServerPort=443
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vsso {

inline constexpr const char* kSettingsFileName = "sso.conf";
inline constexpr const char* kKeyVersion = "Version";
inline constexpr const char* kKeyLibrary = "Library";
inline constexpr const char* kKeyLoginUrl = "LoginUrl";
inline constexpr const char* kKeyFlagServerHost = "FlagServerHost";
inline constexpr const char* kKeyFlagServerAddress = "FlagServerAddress";
inline constexpr const char* kKeyFlagServerPort = "FlagServerPort";

// The settings files in the order they are consulted.
inline std::vector<std::filesystem::path> SettingsFiles() {
    std::vector<std::filesystem::path> files;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
        files.push_back(std::filesystem::path(config) / "ferrovane" / kSettingsFileName);
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        files.push_back(std::filesystem::path(home) / ".config" / "ferrovane" / kSettingsFileName);
    }
    files.push_back(std::filesystem::path("/etc/ferrovane") / kSettingsFileName);
    return files;
}

// The value of `key` in one file, trimmed; empty when absent.
inline std::string ReadSettingFrom(const std::filesystem::path& file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    int lines = 0;
    while (std::getline(in, line) && ++lines <= 1000) {
        const auto equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        auto trim = [](std::string text) {
            const char* blanks = " \t\r";
            text.erase(0, text.find_first_not_of(blanks));
            text.erase(text.find_last_not_of(blanks) + 1);
            return text;
        };
        if (trim(line.substr(0, equals)) == key) return trim(line.substr(equals + 1));
    }
    return {};
}

// The value of `key` from the first settings file that holds it.
inline std::string ReadSetting(const std::string& key) {
    for (const auto& file : SettingsFiles())
        if (auto value = ReadSettingFrom(file, key); !value.empty()) return value;
    return {};
}

}  // namespace vsso
