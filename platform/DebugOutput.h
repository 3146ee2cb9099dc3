// The debugger channel: one line on standard error, never in the log files.
#pragma once

#include <string_view>

namespace platform {

void OutputDebugString(std::string_view text);
// On by default; a front end whose standard error is the player's terminal
// turns it off unless asked for.
void SetDebugOutputEnabled(bool enabled);
void OutputDebugString(std::wstring_view text);

}  // namespace platform
