// Numbers read from stored texts.
//
// The strict parsers accept only a text that is wholly a number of the wanted
// range (the packaging tool's manifest, the secret_id cipher). Values read
// from conf.db and reg.db follow the C library's strtol/strtoul instead, as
// the stored files were always read: leading blanks, an optional sign, then
// digits up to the first other character ("12abc" is 12, "" and "abc" are 0).
// A value beyond the field's range, and a negative value for an unsigned
// field, is refused: the caller keeps the field's default and logs it.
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

enum class NumberRead {
    Whole,       // the whole text was the number (or the text was empty: 0)
    Partial,     // read up to the first other character; `value` holds what was read
    OutOfRange,  // beyond the field's range or negative for an unsigned field; `value` untouched
};

// strtol(text, …, 10) into 32 bits.
NumberRead ReadStoredInt32(std::string_view text, std::int32_t& value);
// strtoul(text, …, base) into 32 or 64 bits.
NumberRead ReadStoredUInt32(std::string_view text, int base, std::uint32_t& value);
NumberRead ReadStoredUInt64(std::string_view text, int base, std::uint64_t& value);

// Logs a partial read or a refused value of the key or column `name`.
void LogStoredNumber(NumberRead read, const std::string& name, const std::string& text);

}  // namespace ferrovane
