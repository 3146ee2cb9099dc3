// The "qos_cs" packets of the QoS statistics service: big-endian integers,
// strings as a 32-bit length (text + zero byte), the text and a zero byte,
// counted arrays written up to their count, unions written by selector.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/XqosData.h"

namespace ferrovane::xqos {

inline constexpr std::uint16_t kMagic = 30066;
inline constexpr std::uint16_t kCmdGetReq = 3;
inline constexpr std::uint16_t kCmdGetRes = 4;
inline constexpr std::uint16_t kCmdRep = 5;
inline constexpr std::uint32_t kProtoVer = 11;
inline constexpr std::size_t kHeadLen = 16;
inline constexpr std::size_t kMaxPacket = 20156;
inline constexpr std::size_t kStringLen = 32;      // XQOS_CS_STRING_LEN
inline constexpr std::size_t kAdInfoStrLen = 128;  // QOS_CS_ADINFO_STR_LEN
inline constexpr std::size_t kMaxIntList = 30;
inline constexpr std::size_t kMaxStrList = 10;
inline constexpr std::size_t kMaxRep = 8;
inline constexpr std::size_t kMaxQosList = 32;
inline constexpr std::size_t kMaxConndIp = 32;
inline constexpr std::size_t kMaxGameSvr = 64;
inline constexpr std::int32_t kReportBusinessId = 109;
inline constexpr std::int32_t kReportQosId = 1002;
inline constexpr std::int32_t kAppendDescComm = 2;
inline constexpr std::int32_t kHandleBusinessId = 100;
inline constexpr std::uint16_t kConndListFlags = 24;  // QOS_RESFLAG_GAMESVR_LIST | CONNDIP_LIST

// The seven texts of the report, after the too-long replacements.
std::vector<std::string> ReportStrings(const tagXqosData& data);

// The report packet of `data` with sequence `seq`; nothing when it cannot be
// packed (a count over its maximum, a string over its field, over 20156 bytes).
std::optional<std::vector<std::uint8_t>> PackReport(const tagXqosData& data, std::uint32_t seq);

// The connection-server request of the handle.
std::vector<std::uint8_t> PackGetRequest(std::uint32_t seq);

struct ConndServer {
    std::string ip;
    std::int32_t port = 0;
};

// The connection servers of a get reply with that sequence; nothing for any
// other datagram, a short or inconsistent one included.
std::optional<std::vector<ConndServer>> UnpackGetReply(const std::uint8_t* data, std::size_t size,
                                                       std::uint32_t seq);

// A report packet back into its record (the collector's and the tests' view).
struct UnpackedReport {
    std::uint32_t seq = 0;
    std::int32_t businessId = 0;
    std::vector<std::int32_t> ints;
    std::vector<std::string> strings;
};
std::optional<UnpackedReport> UnpackReport(const std::uint8_t* data, std::size_t size);

}  // namespace ferrovane::xqos
