#include "net/XqosPacket.h"

namespace ferrovane::xqos {
namespace {

class Writer {
public:
    void U16(std::uint16_t value) {
        Byte(static_cast<std::uint8_t>(value >> 8));
        Byte(static_cast<std::uint8_t>(value));
    }
    void U32(std::uint32_t value) {
        U16(static_cast<std::uint16_t>(value >> 16));
        U16(static_cast<std::uint16_t>(value));
    }
    void I32(std::int32_t value) { U32(static_cast<std::uint32_t>(value)); }
    // Length (text + zero), text, zero; refused when it does not fit `field`.
    void String(const std::string& text, std::size_t field) {
        if (text.size() + 1 > field || text.find('\0') != std::string::npos) {
            m_failed = true;
            return;
        }
        U32(static_cast<std::uint32_t>(text.size() + 1));
        for (char c : text) Byte(static_cast<std::uint8_t>(c));
        Byte(0);
    }
    void PutU16At(std::size_t offset, std::uint16_t value) {
        if (offset + 2 > m_bytes.size()) return;
        m_bytes[offset] = static_cast<std::uint8_t>(value >> 8);
        m_bytes[offset + 1] = static_cast<std::uint8_t>(value);
    }
    void Fail() { m_failed = true; }
    std::size_t Size() const { return m_bytes.size(); }
    bool Failed() const { return m_failed || m_bytes.size() > kMaxPacket; }
    std::vector<std::uint8_t> Take() { return std::move(m_bytes); }

private:
    void Byte(std::uint8_t value) {
        if (m_bytes.size() >= kMaxPacket + 1) {
            m_failed = true;
            return;
        }
        m_bytes.push_back(value);
    }
    std::vector<std::uint8_t> m_bytes;
    bool m_failed = false;
};

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint16_t U16() {
        if (!Has(2)) return 0;
        const auto value = static_cast<std::uint16_t>((m_data[m_at] << 8) | m_data[m_at + 1]);
        m_at += 2;
        return value;
    }
    std::uint32_t U32() {
        const std::uint32_t high = U16();
        return (high << 16) | U16();
    }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    std::string String(std::size_t field) {
        const std::uint32_t length = U32();
        if (m_failed || length == 0 || length > field || !Has(length)) {
            m_failed = true;
            return {};
        }
        if (m_data[m_at + length - 1] != 0) {
            m_failed = true;
            return {};
        }
        std::string text(reinterpret_cast<const char*>(m_data + m_at), length - 1);
        m_at += length;
        if (text.find('\0') != std::string::npos) m_failed = true;
        return text;
    }
    void Fail() { m_failed = true; }
    bool Failed() const { return m_failed; }
    std::size_t Offset() const { return m_at; }

private:
    bool Has(std::size_t bytes) {
        if (m_failed || m_size - m_at < bytes) {
            m_failed = true;
            return false;
        }
        return true;
    }
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
    bool m_failed = false;
};

void WriteHead(Writer& out, std::uint16_t cmd, std::uint32_t seq) {
    out.U16(kMagic);
    out.U16(static_cast<std::uint16_t>(kHeadLen));
    out.U16(0);  // BodyLen, set once the body is packed
    out.U16(cmd);
    out.U32(kProtoVer);
    out.U32(seq);
}

std::optional<std::vector<std::uint8_t>> Finish(Writer& out) {
    if (out.Failed() || out.Size() < kHeadLen || out.Size() - kHeadLen > 0xFFFF) return {};
    out.PutU16At(4, static_cast<std::uint16_t>(out.Size() - kHeadLen));
    return out.Take();
}

std::string Truncated(std::string text) {
    if (text.size() > kAdInfoStrLen - 1) text.resize(kAdInfoStrLen - 1);
    return text;
}

}  // namespace

std::vector<std::string> ReportStrings(const tagXqosData& data) {
    std::string actions;
    for (const auto& action : data.actions) actions += action;
    if (actions.size() >= kAdInfoStrLen) actions = "ActionTooLong";
    std::string errors = data.errorCodes;
    if (errors.size() >= kAdInfoStrLen) errors = "ErrorCodeTooLong";
    std::string files = data.fileList;
    if (files.size() > 120) files = "FileNameTooLong";
    std::vector<std::string> texts = {data.uin,     actions, data.version, data.adapter,
                                      data.session, errors,  files};
    for (auto& text : texts) {
        // A zero byte would end the text early on the far side: cut there.
        if (auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
        text = Truncated(std::move(text));
    }
    return texts;
}

std::optional<std::vector<std::uint8_t>> PackReport(const tagXqosData& data, std::uint32_t seq) {
    Writer out;
    WriteHead(out, kCmdRep, seq);
    out.I32(kReportBusinessId);
    out.String("", kStringLen);  // CltID
    out.String("", kStringLen);  // ServerID
    out.I32(1);                  // QosNum
    out.I32(kReportQosId);
    out.I32(0);  // QosVal
    out.I32(kAppendDescComm);
    out.I32(static_cast<std::int32_t>(kMaxIntList));
    for (int value : data.ints) out.I32(value);
    for (std::size_t i = data.ints.size(); i < kMaxIntList; ++i) out.I32(-1);
    const auto texts = ReportStrings(data);
    out.I32(static_cast<std::int32_t>(texts.size()));
    for (const auto& text : texts) out.String(text, kAdInfoStrLen);
    out.I32(1);  // Flag
    return Finish(out);
}

std::vector<std::uint8_t> PackGetRequest(std::uint32_t seq) {
    Writer out;
    WriteHead(out, kCmdGetReq, seq);
    out.I32(kHandleBusinessId);
    out.U16(kConndListFlags);
    out.U16(0);                              // SpdFlag
    for (int i = 0; i < 4; ++i) out.U16(0);  // SpdData: Rtt, StdDev, LostRate, Res
    return *Finish(out);
}

std::optional<std::vector<ConndServer>> UnpackGetReply(const std::uint8_t* data, std::size_t size,
                                                       std::uint32_t seq) {
    Reader in(data, size);
    const std::uint16_t magic = in.U16();
    in.U16();  // HeadLen
    const std::uint16_t bodyLen = in.U16();
    const std::uint16_t cmd = in.U16();
    in.U32();  // ProtoVer
    const std::uint32_t replySeq = in.U32();
    if (in.Failed() || magic != kMagic || cmd != kCmdGetRes || replySeq != seq) return {};
    if (bodyLen != size - kHeadLen) return {};
    in.U16();  // Score
    const std::uint16_t qosNum = in.U16();
    in.U16();  // GroupID
    in.U16();  // QosResFlag
    if (qosNum > kMaxQosList) return {};
    for (std::uint16_t i = 0; i < qosNum; ++i) {
        in.U32();
        in.U32();
        in.U32();
    }
    const std::uint32_t conndNum = in.U32();
    if (in.Failed() || conndNum > kMaxConndIp) return {};
    std::vector<ConndServer> servers;
    for (std::uint32_t i = 0; i < conndNum; ++i) {
        ConndServer server;
        server.ip = in.String(kStringLen);
        server.port = in.I32();
        servers.push_back(std::move(server));
    }
    in.String(kStringLen);  // Mask
    const std::uint32_t gameSvrNum = in.U32();
    if (in.Failed() || gameSvrNum > kMaxGameSvr) return {};
    for (std::uint32_t i = 0; i < gameSvrNum; ++i) in.String(kStringLen);
    if (in.Failed() || in.Offset() != size) return {};
    return servers;
}

std::optional<UnpackedReport> UnpackReport(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    UnpackedReport report;
    const std::uint16_t magic = in.U16();
    in.U16();
    const std::uint16_t bodyLen = in.U16();
    const std::uint16_t cmd = in.U16();
    in.U32();
    report.seq = in.U32();
    if (in.Failed() || magic != kMagic || cmd != kCmdRep || bodyLen != size - kHeadLen) return {};
    report.businessId = in.I32();
    in.String(kStringLen);
    in.String(kStringLen);
    const std::int32_t qosNum = in.I32();
    if (in.Failed() || qosNum != 1) return {};
    in.I32();
    in.I32();
    if (in.I32() != kAppendDescComm) return {};
    const std::int32_t intNum = in.I32();
    if (in.Failed() || intNum < 0 || static_cast<std::size_t>(intNum) > kMaxIntList) return {};
    for (std::int32_t i = 0; i < intNum; ++i) report.ints.push_back(in.I32());
    const std::int32_t strNum = in.I32();
    if (in.Failed() || strNum < 0 || static_cast<std::size_t>(strNum) > kMaxStrList) return {};
    for (std::int32_t i = 0; i < strNum; ++i) report.strings.push_back(in.String(kAdInfoStrLen));
    in.I32();  // Flag
    if (in.Failed() || in.Offset() != size) return {};
    return report;
}

}  // namespace ferrovane::xqos
