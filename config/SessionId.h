// The session identifier: lower-case hex MD5 of the game version, the
// machine's adapter address text and the time in seconds since 1970.
#pragma once

#include <cstdint>
#include <string>

namespace ferrovane {

std::string MakeSessionId(const std::string& gameVersion, const std::string& adapterText,
                          std::int64_t secondsNow);
std::string Md5Hex(const std::string& data);

}  // namespace ferrovane
