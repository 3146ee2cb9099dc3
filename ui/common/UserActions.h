// The codes a front end reports for what the player did (the report module
// adds them to the statistics' action texts). One table for both front ends.
#pragma once

namespace ferrovane::display::action {

inline constexpr const char* kMinimize = "1;";
inline constexpr const char* kSettings = "2;";
inline constexpr const char* kChangeFolder = "3;";
inline constexpr const char* kDownload = "4;";
inline constexpr const char* kPause = "5;";
inline constexpr const char* kContinue = "6;";
inline constexpr const char* kLogout = "8;";
inline constexpr const char* kCloseWhenComplete = "C;";
inline constexpr const char* kShowMainWindow = "D;";
inline constexpr const char* kLogin = "E;";

}  // namespace ferrovane::display::action
