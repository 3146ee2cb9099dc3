#include "login/CsMsg.h"

namespace ferrovane::login {
namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Reads big-endian numbers from a bounded span; every read checks what is left.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_left(size) {}
    bool Get16(std::uint16_t& value) {
        if (m_left < 2) return false;
        value = static_cast<std::uint16_t>((m_data[0] << 8) | m_data[1]);
        Skip(2);
        return true;
    }
    bool Get32(std::uint32_t& value) {
        if (m_left < 4) return false;
        value = (std::uint32_t{m_data[0]} << 24) | (std::uint32_t{m_data[1]} << 16) |
                (std::uint32_t{m_data[2]} << 8) | std::uint32_t{m_data[3]};
        Skip(4);
        return true;
    }
    bool GetBytes(std::size_t count, std::vector<std::uint8_t>& out) {
        if (m_left < count) return false;
        out.assign(m_data, m_data + count);
        Skip(count);
        return true;
    }
    std::size_t Left() const { return m_left; }

private:
    void Skip(std::size_t count) {
        m_data += count;
        m_left -= count;
    }
    const std::uint8_t* m_data;
    std::size_t m_left;
};

}  // namespace

bool PackMessage(const cs_msg& message, std::size_t capacity, std::vector<std::uint8_t>& out) {
    std::vector<std::uint8_t> body;
    if (message.command == kCmdAccountRequest) {
        Put32(body, message.request.time);
        Put32(body, message.request.account);
        Put32(body, message.request.appId);
    } else if (message.command == kCmdAccountReply) {
        if (message.reply.flags.size() > kMaxFlagBytes) return false;
        Put32(body, message.reply.first);
        Put32(body, message.reply.second);
        Put32(body, static_cast<std::uint32_t>(message.reply.flags.size()));
        body.insert(body.end(), message.reply.flags.begin(), message.reply.flags.end());
    } else {
        return false;
    }
    if (kCsMsgHeaderBytes + body.size() > capacity) return false;
    const std::uint16_t version =
        message.version >= 1 && message.version <= 3 ? message.version : kCsMsgVersion;
    out.clear();
    Put16(out, version);
    Put16(out, kCsMsgMagic);
    Put16(out, static_cast<std::uint16_t>(body.size()));
    Put16(out, message.command);
    out.insert(out.end(), body.begin(), body.end());
    return true;
}

bool UnpackMessage(const std::uint8_t* data, std::size_t size, cs_msg& message) {
    Reader reader(data, size);
    cs_msg read;
    if (!reader.Get16(read.version) || !reader.Get16(read.magic) ||
        !reader.Get16(read.bodyLength) || !reader.Get16(read.command))
        return false;
    if (read.version < 1 || read.version > 3 || read.magic != kCsMsgMagic ||
        read.bodyLength != reader.Left())
        return false;
    if (read.command == kCmdAccountRequest) {
        if (!reader.Get32(read.request.time) || !reader.Get32(read.request.account) ||
            !reader.Get32(read.request.appId))
            return false;
    } else if (read.command == kCmdAccountReply) {
        std::uint32_t count = 0;
        if (!reader.Get32(read.reply.first) || !reader.Get32(read.reply.second) ||
            !reader.Get32(count) || count > kMaxFlagBytes ||
            !reader.GetBytes(count, read.reply.flags))
            return false;
    } else {
        return false;
    }
    if (reader.Left() != 0) return false;
    message = std::move(read);
    return true;
}

}  // namespace ferrovane::login
