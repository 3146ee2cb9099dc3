// The account-flag reply as it arrives: the input is cut into reads (its
// first byte picks the read size), put together, and a complete frame is
// deciphered and unpacked.
#include <cstdint>
#include <cstdlib>

#include "login/CsMsg.h"
#include "login/FlagCipher.h"
#include "login/LoginFlags.h"
#include "login/zvnumcli_api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ferrovane::login;
    if (size < 1) return 0;
    const std::size_t step = 1 + data[0] % 64;
    ++data;
    --size;
    ReplyFrame frame;
    for (std::size_t offset = 0; offset < size; offset += step) {
        const std::size_t count = offset + step <= size ? step : size - offset;
        const auto state = frame.Add(data + offset, count);
        if (state == ReplyFrame::State::NeedMore) continue;
        if (state != ReplyFrame::State::Complete) return 0;
        if (frame.Bytes().size() > kMaxFrameBytes + step) std::abort();
        cs_msg message;
        if (DecodeFrame(frame.Bytes().data(), frame.Bytes().size(), message, {})) {
            if (message.reply.flags.size() > kMaxFlagBytes) std::abort();
            ExtractFlags(message.reply.flags, kFlagBitsB);
        }
        return 0;
    }
    // The plain text side too: any bytes given straight to the unpacker.
    cs_msg message;
    UnpackMessage(data, size, message);
    return 0;
}
