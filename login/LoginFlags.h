// The account flags of the account-number reply: bit n is bit 7 - (n mod 8)
// of byte n / 8 (most significant bit first). A bit beyond the reply's
// bytes reads 0.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace ferrovane::login {

inline constexpr std::array<int, 6> kFlagBitsA = {77, 117, 102, 49, 50, 51};
inline constexpr std::array<int, 9> kFlagBitsB = {64, 65, 66, 67, 68, 69, 81, 114, 138};

inline int FlagBit(const std::vector<std::uint8_t>& bytes, int bit) {
    const auto index = static_cast<std::size_t>(bit / 8);
    if (bit < 0 || index >= bytes.size()) return 0;
    return (bytes[index] >> (7 - bit % 8)) & 1;
}

inline std::vector<int> ExtractFlags(const std::vector<std::uint8_t>& bytes,
                                     std::span<const int> bits) {
    std::vector<int> flags;
    flags.reserve(bits.size());
    for (int bit : bits) flags.push_back(FlagBit(bytes, bit));
    return flags;
}

}  // namespace ferrovane::login
