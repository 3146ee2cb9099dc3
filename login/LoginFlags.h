// The account flags of the account-number reply: bit n is bit 7 - (n mod 8)
// of byte n / 8 (most significant bit first). A bit beyond the reply's
// bytes reads 0.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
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

// The account text as the query's account number: base-10 digits only; 0
// when it is not such a number or does not fit 32 bits.
inline std::uint32_t AccountNumber(const std::wstring& account) {
    if (account.empty() || account.size() > 10) return 0;
    std::uint64_t value = 0;
    for (wchar_t c : account) {
        if (c < L'0' || c > L'9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    return value > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(value);
}

}  // namespace ferrovane::login
