// The debugger channel: one line on standard error, never in the log files.
#pragma once

#include <string_view>

namespace platform {

void OutputDebugString(std::string_view text);
void OutputDebugString(std::wstring_view text);

}  // namespace platform
