// The login endpoint's answer, parsed as the component reads it; what it
// accepts must keep the component's limits.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "LoginReply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto reply = vsso::ParseLoginReply(body);
    if (!reply) return 0;
    if (reply->result == 0 && !vsso::IsDigits(reply->account, vsso::kMaxAccountDigits))
        std::abort();
    if (reply->nickName.size() > vsso::kMaxNickBytes) std::abort();
    for (unsigned char c : reply->nickName)
        if (c < 0x20 || c == 0x7f) std::abort();
    if (!reply->token.empty() && !vsso::IsHexToken(reply->token)) std::abort();
    return 0;
}
