// The account-flag client: one request (command 261) and one reply (262)
// over plain TCP, each a frame of a big-endian u32 total length (prefix
// included, at most 1024) and the enciphered packed message. The receive
// waits at most 5 s for each read and puts a reply split over several reads
// together. The whole exchange (name lookup, connect, send, receive) ends by
// one deadline, 10 s after Connect began, and at once when the stop
// descriptor the client was given becomes readable. Every failure returns
// false and logs one line "login\zvnumcli_api:<line><message><socket error>".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "login/CsMsg.h"

namespace ferrovane::login {

inline constexpr std::size_t kMaxFrameBytes = 1024;
inline constexpr std::size_t kFramePrefixBytes = 4;
inline constexpr std::chrono::seconds kReceiveWait{5};
// Connect, send and receive together, whatever the server does.
inline constexpr std::chrono::seconds kExchangeTime{10};
// A name lookup that takes longer gives way to the fallback address.
inline constexpr std::chrono::seconds kLookupWait{3};
inline constexpr const char* kZvnumSourceName = "login\\zvnumcli_api";

// Where each log line goes.
using ZvnumLogger = std::function<void(const std::string& line)>;
// The default logger: the "KernelModule" channel and the debug output.
ZvnumLogger DefaultZvnumLogger();

// Collects the bytes of one reply frame as they arrive.
class ReplyFrame {
public:
    enum class State { NeedMore, Complete, TooLong, TooShort };
    State Add(const std::uint8_t* data, std::size_t size);
    // The length prefix (0 until four bytes are in).
    std::uint32_t DeclaredLength() const;
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

// Frames a message: the length prefix and the cipher text. False (with the
// codec's log lines) when it cannot be packed or enciphered.
bool EncodeFrame(const cs_msg& message, std::vector<std::uint8_t>& frame, const ZvnumLogger& log);
// Deciphers and unpacks a complete frame (prefix included).
bool DecodeFrame(const std::uint8_t* frame, std::size_t size, cs_msg& message,
                 const ZvnumLogger& log);

class zvnumcli_api {
public:
    // `stopFd` (-1 for none): once it is readable every wait ends at once
    // and the call fails (error ECANCELED). The client never reads it.
    explicit zvnumcli_api(ZvnumLogger logger = DefaultZvnumLogger(), int stopFd = -1);
    ~zvnumcli_api();
    zvnumcli_api(const zvnumcli_api&) = delete;
    zvnumcli_api& operator=(const zvnumcli_api&) = delete;

    // Connects to `host` (a name or IPv4 text; the first IPv4 address it
    // resolves to within kLookupWait), else to `fallbackAddress`. Starts the
    // exchange's clock: this connect, the sends and the receives after it
    // all end by `exchangeTime` from now.
    bool Connect(const std::string& host, const std::string& fallbackAddress, std::uint16_t port,
                 std::chrono::milliseconds exchangeTime = kExchangeTime);
    bool Send(const cs_msg& message);
    // `cancel` (may be empty) is asked before every wait; true stops the
    // receive. Each wait for data lasts at most `wait`, and never past the
    // exchange's deadline.
    bool Receive(cs_msg& message, const std::function<bool()>& cancel = {},
                 std::chrono::milliseconds wait = kReceiveWait);
    void Close();

private:
    void LogFailure(int line, const char* message, int error) const;

    ZvnumLogger m_log;
    int m_stopFd = -1;
    int m_socket = -1;
    std::chrono::steady_clock::time_point m_deadline{};
};

// The account-number query after a login: connects to the configured flag
// server, sends 261 with `time` and `account`, and returns the reply's flag
// bytes; empty when anything fails (logged).
struct FlagServerAddress {
    std::string host;
    std::string fallbackAddress;
    std::uint16_t port = 443;
};
// From sso.conf (FlagServerHost, FlagServerAddress, FlagServerPort), with
// the built-in defaults for what it does not say.
FlagServerAddress ConfiguredFlagServer();
// Ends within kExchangeTime, and at once when `stopFd` (may be -1) is readable.
bool QueryAccountFlags(const FlagServerAddress& server, std::uint32_t time, std::uint32_t account,
                       std::vector<std::uint8_t>& flags, const ZvnumLogger& log, int stopFd = -1);

}  // namespace ferrovane::login
