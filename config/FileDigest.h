// The MD5 of a file already open, read from its start: one loop for the
// installer's check, the move, the update's reuse of old files and the chunk
// index. A leaf of config/, beside DigestText.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrovane {

using Md5Bytes = std::array<std::uint8_t, 16>;
inline constexpr std::size_t kMd5HexDigits = 32;

struct DigestRead {
    const std::atomic<bool>* stop = nullptr;  // set: the read ends, with no digest
    bool dropBehind = false;                  // pages read leave the cache behind the reader
    std::uint64_t* hashed = nullptr;          // counts the bytes read
};

// Nothing when a read fails or a stop came.
std::optional<Md5Bytes> Md5BytesOfDescriptor(int fd, const DigestRead& how = {});
// The same in lower-case hex, as the file lists write it.
std::optional<std::string> Md5OfDescriptor(int fd, const DigestRead& how = {});

// 32 hex digits, either case.
bool IsMd5Hex(std::string_view text);
// A digest as written compared with one computed: the list may use upper case.
std::string LowerHex(std::string_view text);

}  // namespace ferrovane
