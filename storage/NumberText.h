// Numbers read from stored texts. A text that is not wholly a number of the
// wanted range is refused, so the caller keeps its default instead of a
// wrapped or half-read value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrovane {

// Base 10, optional sign, surrounding blanks allowed.
bool ParseInt32(std::string_view text, std::int32_t& value);
// Base 0 (decimal, 0x hex, 0 octal); no sign.
bool ParseUInt32(std::string_view text, std::uint32_t& value);
bool ParseUInt64(std::string_view text, std::uint64_t& value);

}  // namespace ferrovane
