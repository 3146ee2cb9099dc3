#include "storage/NumberText.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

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
    if (trimmed.empty() || !std::isdigit(static_cast<unsigned char>(trimmed.front()))) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(trimmed.c_str(), &end, 0);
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

}  // namespace ferrovane
