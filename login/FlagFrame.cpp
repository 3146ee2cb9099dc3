// The account-flag frames: the length prefix, the cipher text and the
// packed message inside (kept apart from the socket so the decoder can be
// fuzzed alone).
#include <string>

#include "login/FlagCipher.h"
#include "login/zvnumcli_api.h"

namespace ferrovane::login {
namespace {

void Log(const ZvnumLogger& log, const std::string& line) {
    if (log) log(line);
}

// "<head><code><tail>", as the codec's messages read ("Failed to encrypt[-3]").
std::string WithCode(const char* head, int code, const char* tail) {
    return std::string(head) + std::to_string(code) + tail;
}

std::uint32_t ReadLength(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

}  // namespace

std::uint32_t ReplyFrame::DeclaredLength() const {
    return m_bytes.size() < kFramePrefixBytes ? 0 : ReadLength(m_bytes.data());
}

ReplyFrame::State ReplyFrame::Add(const std::uint8_t* data, std::size_t size) {
    m_bytes.insert(m_bytes.end(), data, data + size);
    if (m_bytes.size() < kFramePrefixBytes) return State::NeedMore;
    const std::uint32_t declared = DeclaredLength();
    if (declared > kMaxFrameBytes) return State::TooLong;
    if (declared < kFramePrefixBytes) return State::TooShort;
    return m_bytes.size() >= declared ? State::Complete : State::NeedMore;
}

bool EncodeFrame(const cs_msg& message, std::vector<std::uint8_t>& frame, const ZvnumLogger& log) {
    std::vector<std::uint8_t> packed;
    // The cipher text may grow by 32 bytes over the packed message.
    if (!PackMessage(message, kMaxFrameBytes - kFramePrefixBytes - 32, packed)) {
        Log(log, "Failed to pack req");
        Log(log, "Failed to hton");
        return false;
    }
    std::vector<std::uint8_t> cipher;
    if (const int error = EncryptFrameBody(packed.data(), packed.size(), cipher); error != 0) {
        Log(log, WithCode("Failed to encrypt[", error, "]"));
        return false;
    }
    const auto total = static_cast<std::uint32_t>(kFramePrefixBytes + cipher.size());
    frame = {static_cast<std::uint8_t>(total >> 24), static_cast<std::uint8_t>(total >> 16),
             static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total)};
    frame.insert(frame.end(), cipher.begin(), cipher.end());
    return true;
}

bool DecodeFrame(const std::uint8_t* frame, std::size_t size, cs_msg& message,
                 const ZvnumLogger& log) {
    if (size < kFramePrefixBytes) return false;
    const std::uint32_t declared = ReadLength(frame);
    if (declared > kMaxFrameBytes || declared < kFramePrefixBytes || declared > size) return false;
    std::vector<std::uint8_t> plain;
    const int error =
        DecryptFrameBody(frame + kFramePrefixBytes, declared - kFramePrefixBytes, plain);
    if (error != 0) {
        Log(log, WithCode("Failed to decrypt[", error, "]"));
        return false;
    }
    if (!UnpackMessage(plain.data(), plain.size(), message)) {
        Log(log, WithCode("Failed to unpack msg. ", -1, ""));
        Log(log, "Failed to ntoh");
        return false;
    }
    return true;
}

}  // namespace ferrovane::login
