// The account-flag client against a scripted server on 127.0.0.1: the
// request it sends, replies split over reads, hostile lengths, silence,
// stalled answers and connects, a stop request, closed connections, and the
// log line of each failure.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "login/zvnumcli_api.h"
#include "platform/StopSignal.h"
#include "tests/support/LoopbackPort.h"

namespace ferrovane::login {
namespace {

// Accepts one connection, reads the request frame, then runs `script`.
class ScriptedServer {
public:
    using Script = std::function<void(int connection, const std::vector<std::uint8_t>& request)>;
    explicit ScriptedServer(Script script) : m_script(std::move(script)) {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        m_port = testing::BindToLoopback(m_listener);
        listen(m_listener, 1);
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedServer() {
        shutdown(m_listener, SHUT_RDWR);
        close(m_listener);
        m_thread.join();
    }
    std::uint16_t Port() const { return m_port; }
    std::vector<std::uint8_t> Request() const { return m_request; }

private:
    void Serve() {
        const int connection = accept(m_listener, nullptr, nullptr);
        if (connection < 0) return;
        std::uint8_t buffer[2048];
        std::vector<std::uint8_t> request;
        while (request.size() < 4 || request.size() < (std::size_t{request[2]} << 8 | request[3])) {
            const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.insert(request.end(), buffer, buffer + got);
        }
        m_request = request;
        m_script(connection, request);
        close(connection);
    }

    Script m_script;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::vector<std::uint8_t> m_request;
    std::thread m_thread;
};

std::vector<std::uint8_t> ReplyFrameWithFlags(std::vector<std::uint8_t> flags) {
    cs_msg reply;
    reply.command = kCmdAccountReply;
    reply.reply.flags = std::move(flags);
    std::vector<std::uint8_t> frame;
    EncodeFrame(reply, frame, {});
    return frame;
}

struct Client {
    explicit Client(int stopFd = -1)
        : api([this](const std::string& line) { lines.push_back(line); }, stopFd) {}
    std::vector<std::string> lines;
    zvnumcli_api api;
    bool Query(std::uint16_t port, cs_msg& reply) {
        cs_msg request;
        request.command = kCmdAccountRequest;
        request.request = {1700000000u, 10001u, kFlagQueryAppId};
        return api.Connect("127.0.0.1", "", port) && api.Send(request) && api.Receive(reply);
    }
    // True when a line has the failure form "login\zvnumcli_api:<line><text><error>".
    bool LoggedFailure(const std::string& text, std::optional<int> error = {}) const {
        const std::regex form(R"(login\\zvnumcli_api:[0-9]+)" + text +
                              (error ? std::to_string(*error) : std::string("-?[0-9]+")));
        for (const auto& line : lines)
            if (std::regex_match(line, form)) return true;
        return false;
    }
};

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Fires `stop` after `delay` unless the owner is gone by then.
class DelayedStop {
public:
    DelayedStop(platform::StopSignal& stop, milliseconds delay)
        : m_thread([this, &stop, delay] {
              const auto until = Clock::now() + delay;
              while (!m_done && Clock::now() < until) std::this_thread::sleep_for(milliseconds(5));
              if (!m_done) stop.Fire();
          }) {}
    ~DelayedStop() {
        m_done = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

TEST(FlagClient, SendsOneFrameAndPutsASplitReplyTogether) {
    const auto reply = ReplyFrameWithFlags(std::vector<std::uint8_t>(18, 0xA5));
    ScriptedServer server([&reply](int connection, const std::vector<std::uint8_t>&) {
        for (std::size_t i = 0; i < reply.size(); i += 3) {
            send(connection, reply.data() + i, std::min<std::size_t>(3, reply.size() - i), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    Client client;
    cs_msg message;
    ASSERT_TRUE(client.Query(server.Port(), message));
    EXPECT_EQ(message.command, kCmdAccountReply);
    EXPECT_EQ(message.reply.flags, std::vector<std::uint8_t>(18, 0xA5));

    const auto request = server.Request();
    ASSERT_EQ(request.size(), 36u);  // 20 packed bytes: 16 + one 16-byte group, 4 prefix
    cs_msg sent;
    ASSERT_TRUE(DecodeFrame(request.data(), request.size(), sent, {}));
    EXPECT_EQ(sent.command, kCmdAccountRequest);
    EXPECT_EQ(sent.request.account, 10001u);
    EXPECT_EQ(sent.request.appId, 0x0600D2EEu);
}

TEST(FlagClient, HostileRepliesFailWithTheirLogLine) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool holdOpen;      // keep the connection open after sending
        const char* extra;  // a codec line expected before the failure line
    };
    std::vector<std::uint8_t> noTrailer = {0, 0, 0, 36};
    noTrailer.resize(36, 0x42);
    const Case cases[] = {
        {"length 2000 fails without waiting for more", {0, 0, 0x07, 0xD0, 1, 2, 3}, true, nullptr},
        {"closed before a whole frame", {0, 0, 0, 36, 1, 2, 3}, false, nullptr},
        {"cipher text of 15 bytes",
         {0, 0, 0, 19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         true,
         "Failed to decrypt[-1]"},
        {"garbage without the trailer", noTrailer, true, "Failed to decrypt[-2]"},
        {"closed at once", {}, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> done{false};
        ScriptedServer server([&c, &done](int connection, const std::vector<std::uint8_t>&) {
            if (!c.bytes.empty()) send(connection, c.bytes.data(), c.bytes.size(), 0);
            while (c.holdOpen && !done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        Client client;
        cs_msg message;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.Query(server.Port(), message));
        done = true;
        // Each of these ends on what arrived, not on the 5 s wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_TRUE(client.LoggedFailure("")) << (client.lines.empty() ? "" : client.lines.back());
        if (c.extra) {
            EXPECT_NE(std::find(client.lines.begin(), client.lines.end(), c.extra),
                      client.lines.end());
        }
    }
}

TEST(FlagClient, NoAnswerWithinFiveSecondsFails) {
    std::atomic<bool> done{false};
    ScriptedServer server([&done](int, const std::vector<std::uint8_t>&) {
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    Client client;
    cs_msg message;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Query(server.Port(), message));
    done = true;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
    EXPECT_TRUE(client.LoggedFailure("")) << client.lines.back();
}

TEST(FlagClient, ARefusedConnectionAndACancelledReceiveFail) {
    Client client;
    // A port that was just free: nothing listens.
    EXPECT_FALSE(client.api.Connect("127.0.0.1", "", testing::UnusedPort()));
    EXPECT_TRUE(client.LoggedFailure("connect failed with error"));

    // A host name that does not resolve falls back to the address.
    std::atomic<bool> done{false};
    ScriptedServer server([&done](int, const std::vector<std::uint8_t>&) {
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    ASSERT_TRUE(client.api.Connect("no-such-host.invalid", "127.0.0.1", server.Port()));
    cs_msg request;
    request.command = kCmdAccountRequest;
    ASSERT_TRUE(client.api.Send(request));
    cs_msg reply;
    EXPECT_FALSE(client.api.Receive(reply, [] { return true; }));
    done = true;
}

// Servers that take the request and never finish an answer: the exchange
// ends by its one deadline (not per read: a trickle keeps each read short),
// or at once when a stop comes, whichever is first.
TEST(FlagClient, AStalledAnswerEndsByTheDeadlineOrAtTheStop) {
    const auto reply = ReplyFrameWithFlags(std::vector<std::uint8_t>(18, 0x5A));
    enum class Server { Silent, HalfAnswer, Trickle };
    struct Case {
        const char* what;
        Server server;
        milliseconds exchange;             // the client's whole exchange
        std::optional<milliseconds> stop;  // a stop request after this long
        int error;
    };
    const Case cases[] = {
        {"silent after the request", Server::Silent, milliseconds(1500), {}, ETIMEDOUT},
        {"half an answer, then silence", Server::HalfAnswer, milliseconds(1500), {}, ETIMEDOUT},
        {"one byte every 200 ms", Server::Trickle, milliseconds(1500), {}, ETIMEDOUT},
        {"silent, stopped", Server::Silent, kExchangeTime, milliseconds(300), ECANCELED},
        {"half an answer, stopped", Server::HalfAnswer, kExchangeTime, milliseconds(300),
         ECANCELED},
        {"trickling, stopped", Server::Trickle, kExchangeTime, milliseconds(300), ECANCELED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> done{false};
        ScriptedServer server([&](int connection, const std::vector<std::uint8_t>&) {
            if (c.server == Server::HalfAnswer) send(connection, reply.data(), reply.size() / 2, 0);
            // A frame of 1024 bytes announced, then filled one byte at a time.
            const std::uint8_t prefix[] = {0, 0, 4, 0};
            if (c.server == Server::Trickle) send(connection, prefix, sizeof prefix, 0);
            while (!done) {
                std::this_thread::sleep_for(milliseconds(200));
                const std::uint8_t byte = 0x42;
                if (c.server == Server::Trickle && !done) send(connection, &byte, 1, MSG_NOSIGNAL);
            }
        });
        platform::StopSignal stop;
        Client client(stop.Fd());
        std::optional<DelayedStop> stopper;
        if (c.stop) stopper.emplace(stop, *c.stop);
        cs_msg request;
        request.command = kCmdAccountRequest;
        cs_msg answer;
        const auto start = Clock::now();
        ASSERT_TRUE(client.api.Connect("127.0.0.1", "", server.Port(), c.exchange));
        ASSERT_TRUE(client.api.Send(request));
        EXPECT_FALSE(client.api.Receive(answer));
        const auto took = Clock::now() - start;
        done = true;
        // Upper bounds with a wide margin: what matters is that the wait ends.
        EXPECT_LT(took, (c.stop ? *c.stop : c.exchange) + milliseconds(1000));
        if (!c.stop) {
            EXPECT_GE(took, c.exchange - milliseconds(50));
        }
        EXPECT_TRUE(client.LoggedFailure("", c.error)) << client.lines.back();
    }
}

// A listener whose queue is full: a connect to it is never answered.
class UnansweredListener {
public:
    UnansweredListener() {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        m_port = static_cast<std::uint16_t>(testing::BindToLoopback(m_listener));
        listen(m_listener, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Fill the queue until a connect stays unanswered for a while.
        for (int i = 0; i < 8; ++i) {
            const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            m_fillers.push_back(filler);
            connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd waiting{filler, POLLOUT, 0};
            if (poll(&waiting, 1, 200) == 0) return;
        }
    }
    ~UnansweredListener() {
        for (int filler : m_fillers) close(filler);
        close(m_listener);
    }
    std::uint16_t Port() const { return m_port; }

private:
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::vector<int> m_fillers;
};

TEST(FlagClient, AnUnansweredConnectEndsByTheDeadlineOrAtTheStop) {
    UnansweredListener listener;
    {
        Client client;
        const auto start = Clock::now();
        EXPECT_FALSE(client.api.Connect("127.0.0.1", "", listener.Port(), milliseconds(800)));
        EXPECT_LT(Clock::now() - start, milliseconds(1800));
        EXPECT_TRUE(client.LoggedFailure("connect failed with error", ETIMEDOUT));
    }
    {
        // Through the query the login module runs, with its own deadline.
        platform::StopSignal stop;
        DelayedStop stopper(stop, milliseconds(300));
        std::vector<std::string> lines;
        std::vector<std::uint8_t> flags;
        const auto start = Clock::now();
        EXPECT_FALSE(QueryAccountFlags(
            {"127.0.0.1", "", listener.Port()}, 1, 2, flags,
            [&lines](const std::string& line) { lines.push_back(line); }, stop.Fd()));
        EXPECT_LT(Clock::now() - start, milliseconds(1300));
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("connect failed with error" + std::to_string(ECANCELED)),
                  std::string::npos)
            << lines.back();
    }
    {
        // A stop that came before the query ends it at once.
        platform::StopSignal stop;
        stop.Fire();
        std::vector<std::uint8_t> flags;
        const auto start = Clock::now();
        EXPECT_FALSE(
            QueryAccountFlags({"127.0.0.1", "", listener.Port()}, 1, 2, flags, {}, stop.Fd()));
        EXPECT_LT(Clock::now() - start, milliseconds(500));
    }
}

TEST(FlagClient, AMessageThatCannotBePackedIsNotSent) {
    Client client;
    std::atomic<bool> done{false};
    ScriptedServer server([&done](int, const std::vector<std::uint8_t>&) { done = true; });
    ASSERT_TRUE(client.api.Connect("127.0.0.1", "", server.Port()));
    cs_msg unknown;
    unknown.command = 259;
    EXPECT_FALSE(client.api.Send(unknown));
    EXPECT_TRUE(client.LoggedFailure("Failed to init cdc"));
    EXPECT_NE(std::find(client.lines.begin(), client.lines.end(), "Failed to pack req"),
              client.lines.end());
    client.api.Close();
}

}  // namespace
}  // namespace ferrovane::login
