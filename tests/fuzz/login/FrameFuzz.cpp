// The account-flag reply as it arrives. The first byte picks the read size
// and the mode: the rest is either the bytes on the wire, or a packed
// message that is first enciphered and framed as a server would, so the
// unpacking behind the cipher is reached as well. Either way the bytes are
// cut into reads, put together, deciphered and unpacked.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "login/CsMsg.h"
#include "login/FlagCipher.h"
#include "login/LoginFlags.h"
#include "login/zvnumcli_api.h"

namespace {

using namespace ferrovane::login;

void Feed(const std::uint8_t* data, std::size_t size, std::size_t step, bool mustDecipher) {
    ReplyFrame frame;
    for (std::size_t offset = 0; offset < size; offset += step) {
        const std::size_t count = offset + step <= size ? step : size - offset;
        const auto state = frame.Add(data + offset, count);
        if (state == ReplyFrame::State::NeedMore) continue;
        if (state != ReplyFrame::State::Complete) return;
        if (frame.Bytes().size() > kMaxFrameBytes + step) std::abort();
        bool deciphered = true;
        cs_msg message;
        const bool decoded = DecodeFrame(frame.Bytes().data(), frame.Bytes().size(), message,
                                         [&deciphered](const std::string& line) {
                                             if (line.rfind("Failed to decrypt", 0) == 0)
                                                 deciphered = false;
                                         });
        if (mustDecipher && !deciphered) std::abort();  // our own framing must decipher
        if (decoded) {
            if (message.reply.flags.size() > kMaxFlagBytes) std::abort();
            ExtractFlags(message.reply.flags, kFlagBitsA);
            ExtractFlags(message.reply.flags, kFlagBitsB);
        }
        return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t step = 1 + (data[0] & 0x3F);
    const bool framed = (data[0] & 0x40) != 0;
    ++data;
    --size;
    if (!framed) {
        Feed(data, size, step, false);
        return 0;
    }
    if (size > kMaxFrameBytes - kFramePrefixBytes - 32) return 0;
    std::vector<std::uint8_t> cipher;
    if (EncryptFrameBody(data, size, cipher) != 0) std::abort();
    const auto total = static_cast<std::uint32_t>(kFramePrefixBytes + cipher.size());
    std::vector<std::uint8_t> wire = {
        static_cast<std::uint8_t>(total >> 24), static_cast<std::uint8_t>(total >> 16),
        static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total)};
    wire.insert(wire.end(), cipher.begin(), cipher.end());
    Feed(wire.data(), wire.size(), step, true);
    return 0;
}
