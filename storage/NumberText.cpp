/*
 * Parses numbers from text in two ways. The strict Parse functions trim surrounding blanks and
 * succeed only when the whole rest is one in-range number. The ReadStored functions follow strtol
 * and strtoul, and report whether the whole text, only a prefix, or no acceptable value was read.
 * LogStoredNumber sends every result except Whole to the kernel module log.
 */
#include "storage/NumberText.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "core/LogModule.h"
#include "storage/StorageTexts.h"

namespace ferrovane {
namespace {

std::string Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return std::string(text);
}

bool ParseUnsigned(std::string_view text, std::uint64_t limit, std::uint64_t& value) {
    const std::string trimmed = Trimmed(text);
    // A leading digit is required, so "-1" and "+1" are refused here before strtoull could wrap
    // "-1" to the maximum. Base 0 reads "0x1F" as 31 and "010" as 8.
    if (trimmed.empty() || !std::isdigit(static_cast<unsigned char>(trimmed.front()))) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(trimmed.c_str(), &end, 0);
    // The text was trimmed, so any character left at `end` is trailing text, as in "12abc". With a
    // 32-bit limit, "4294967296" fits in strtoull but exceeds the limit and is refused.
    if (errno != 0 || *end != '\0' || parsed > limit) return false;
    value = parsed;
    return true;
}

}  // namespace

bool ParseInt32(std::string_view text, std::int32_t& value) {
    const std::string trimmed = Trimmed(text);
    if (trimmed.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(trimmed.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || end == trimmed.c_str()) return false;
    // strtoll reads 64 bits, so "2147483648" parses without ERANGE but is still refused here as
    // beyond int32.
    if (parsed < std::numeric_limits<std::int32_t>::min() ||
        parsed > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    value = static_cast<std::int32_t>(parsed);
    return true;
}

bool ParseUInt32(std::string_view text, std::uint32_t& value) {
    std::uint64_t wide = 0;
    if (!ParseUnsigned(text, std::numeric_limits<std::uint32_t>::max(), wide)) return false;
    value = static_cast<std::uint32_t>(wide);
    return true;
}

bool ParseUInt64(std::string_view text, std::uint64_t& value) {
    return ParseUnsigned(text, std::numeric_limits<std::uint64_t>::max(), value);
}

namespace {

// True when nothing but whitespace follows the parsed digits.
bool OnlyBlanksFrom(const char* end) {
    while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
    return *end == '\0';
}

// The unsigned readers refuse a minus sign: strtoul would wrap it around.
bool StartsNegative(const std::string& text) {
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        // Only the first non-blank character counts, so "  -5" is refused, while "5-" reaches
        // strtoull and reads as a partial 5.
        return c == '-';
    }
    return false;
}

NumberRead ReadStoredUnsigned(std::string_view text, int base, std::uint64_t limit,
                              std::uint64_t& value) {
    const std::string owned(text);
    if (StartsNegative(owned)) return NumberRead::OutOfRange;
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(owned.c_str(), &end, base);
    // OutOfRange leaves `value` as it was.
    if (errno == ERANGE || parsed > limit) return NumberRead::OutOfRange;
    value = parsed;
    // "12abc" is Partial 12, "abc" is Partial 0, " 7 " is Whole 7, and "" is Whole 0, because
    // nothing was consumed but nothing was left over.
    return OnlyBlanksFrom(end) && (end != owned.c_str() || owned.empty()) ? NumberRead::Whole
                                                                          : NumberRead::Partial;
}

}  // namespace

NumberRead ReadStoredInt32(std::string_view text, std::int32_t& value) {
    const std::string owned(text);
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(owned.c_str(), &end, 10);
    if (errno == ERANGE || parsed < std::numeric_limits<std::int32_t>::min() ||
        parsed > std::numeric_limits<std::int32_t>::max()) {
        return NumberRead::OutOfRange;
    }
    value = static_cast<std::int32_t>(parsed);
    return OnlyBlanksFrom(end) && (end != owned.c_str() || owned.empty()) ? NumberRead::Whole
                                                                          : NumberRead::Partial;
}

NumberRead ReadStoredUInt32(std::string_view text, int base, std::uint32_t& value) {
    std::uint64_t wide = 0;
    const NumberRead read =
        ReadStoredUnsigned(text, base, std::numeric_limits<std::uint32_t>::max(), wide);
    // A Partial read still stores the prefix value.
    if (read != NumberRead::OutOfRange) value = static_cast<std::uint32_t>(wide);
    return read;
}

NumberRead ReadStoredUInt64(std::string_view text, int base, std::uint64_t& value) {
    return ReadStoredUnsigned(text, base, std::numeric_limits<std::uint64_t>::max(), value);
}

void LogStoredNumber(NumberRead read, const std::string& name, const std::string& text) {
    // Partial reads use the partial-number wording, and OutOfRange uses the bad-number wording.
    if (read == NumberRead::Whole) return;
    LogFormat(KernelModuleLog(),
              read == NumberRead::Partial ? text::kPartialNumber : text::kBadNumber, name.c_str(),
              text.c_str());
}

}  // namespace ferrovane
