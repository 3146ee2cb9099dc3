// The account-number server's message, in the program's own big-endian
// packing: a versioned header (version, magic 0x8283, body length, command)
// and the body of the command. The request is 261, the reply 262.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ferrovane::login {

inline constexpr std::uint16_t kCsMsgMagic = 0x8283;
inline constexpr std::uint16_t kCsMsgVersion = 3;
inline constexpr std::size_t kCsMsgHeaderBytes = 8;
inline constexpr std::uint16_t kCmdAccountRequest = 261;
inline constexpr std::uint16_t kCmdAccountReply = 262;
inline constexpr std::uint32_t kFlagQueryAppId = 0x0600D2EE;
inline constexpr std::size_t kMaxFlagBytes = 64;

struct AccountRequest {  // 261
    std::uint32_t time = 0;
    std::uint32_t account = 0;
    std::uint32_t appId = kFlagQueryAppId;
};

struct AccountReply {  // 262
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::vector<std::uint8_t> flags;  // at most kMaxFlagBytes
};

struct cs_msg {
    std::uint16_t version = kCsMsgVersion;
    std::uint16_t magic = kCsMsgMagic;
    std::uint16_t bodyLength = 0;  // filled in while packing
    std::uint16_t command = 0;
    AccountRequest request;
    AccountReply reply;
};

// Packs `message` into at most `capacity` bytes (version outside 1..3 is
// packed as 3); false when the body does not fit or its lengths exceed
// their maximum. `out` holds the packed bytes.
bool PackMessage(const cs_msg& message, std::size_t capacity, std::vector<std::uint8_t>& out);

// Unpacks a 261 or 262 message; false on a wrong magic or version, a body
// length that does not match, an unknown command or an over-long flag list.
bool UnpackMessage(const std::uint8_t* data, std::size_t size, cs_msg& message);

}  // namespace ferrovane::login
