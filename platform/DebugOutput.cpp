#include "platform/DebugOutput.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/TextConversion.h"

namespace platform {
namespace {

std::atomic<bool> g_enabled{true};

}  // namespace

void SetDebugOutputEnabled(bool enabled) { g_enabled = enabled; }

void OutputDebugString(std::string_view text) {
    if (!g_enabled) return;
    // Texts written for a debugger often carry their own "\r\n"; one line is enough here.
    while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    std::string line(text);
    line.push_back('\n');
    std::fputs(line.c_str(), stderr);
}

void OutputDebugString(std::wstring_view text) { OutputDebugString(WideToUtf8(text)); }

}  // namespace platform
