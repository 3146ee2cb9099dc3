// The login endpoint's answer: text lines "key=value" (result, uin, nick,
// token). Everything in it is untrusted: sizes are bounded, the account is
// digits only, the token hex only, the nick name loses control characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vsso {

inline constexpr std::size_t kMaxReplyBytes = 4096;
inline constexpr std::size_t kMaxAccountDigits = 20;
inline constexpr std::size_t kMaxNickBytes = 120;
inline constexpr std::size_t kMinTokenChars = 16;
inline constexpr std::size_t kMaxTokenChars = 128;

struct LoginReply {
    int result = -1;
    std::string account;  // decimal digits; set when result is 0
    std::string nickName;
    std::string token;  // hex; may be empty when nothing is remembered
};

// The reply, or nothing when it is not a well-formed answer: no or a bad
// "result", a success without a valid account, an over-long or malformed
// field, a repeated key.
std::optional<LoginReply> ParseLoginReply(std::string_view body);

// Keeps printable text only: control bytes become '?', at most `limit` bytes,
// never cutting a UTF-8 sequence.
std::string CleanText(std::string_view text, std::size_t limit);

bool IsDigits(std::string_view text, std::size_t maxLength);
bool IsHexToken(std::string_view text);

}  // namespace vsso
