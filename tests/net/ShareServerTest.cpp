// Sharing the game with the local network: what a peer may ask and what it
// gets, over real sockets (loopback; the refusal of a peer outside the local
// network in a network namespace of the test's own).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/LocalNetwork.h"
#include "net/ShareServer.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace ferrovane;
using ferrovane::testing::TempFolder;

const std::string kDigest = "4f1c0a9d";

struct Answer {
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
};

int Connect(std::uint16_t port, const char* from = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval deadline{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return -1;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void SendAll(int fd, const std::string& text) {
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
}

// One answer from the connection: its head, then as many body bytes as it
// says (none for HEAD). What follows (the next answer's bytes) stays in `data`.
std::optional<Answer> ReadAnswer(int fd, std::string& data, bool headOnly = false) {
    char buffer[65536];
    std::size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    Answer answer;
    answer.status = std::stoi(data.substr(9, 3));
    std::size_t at = data.find("\r\n") + 2;
    while (at < headEnd) {
        const std::size_t end = data.find("\r\n", at);
        const std::string line = data.substr(at, end - at);
        const auto colon = line.find(':');
        answer.headers[line.substr(0, colon)] = line.substr(colon + 2);
        at = end + 2;
    }
    data.erase(0, headEnd + 4);
    const auto length = answer.headers.find("Content-Length");
    const std::size_t bodyLength =
        headOnly || length == answer.headers.end() ? 0 : std::stoul(length->second);
    while (data.size() < bodyLength) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    answer.body = data.substr(0, bodyLength);
    data.erase(0, bodyLength);
    return answer;
}

std::optional<Answer> ReadAnswer(int fd, bool headOnly = false) {
    std::string data;
    return ReadAnswer(fd, data, headOnly);
}

// Bodies are compared by size and bytes, never printed whole.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& expected) {
    if (got == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got " << got.size() << " bytes, expected " << expected.size() << " other bytes";
}

std::optional<Answer> Ask(std::uint16_t port, const std::string& request, bool headOnly = false) {
    const int fd = Connect(port);
    if (fd < 0) return std::nullopt;
    SendAll(fd, request);
    auto answer = ReadAnswer(fd, headOnly);
    ::close(fd);
    return answer;
}

std::string Get(const std::string& target, const std::string& extra = {}) {
    return "GET " + target + " HTTP/1.1\r\nHost: peer\r\n" + extra + "\r\n";
}

// True when the peer closed the connection without a byte.
// (A reset counts too: a request sent before the close makes the close a reset.)
bool ClosedWithoutAByte(int fd) {
    char byte;
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

class ShareServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        big = Content(300 * 1024, 7);
        small = Content(1000, 3);
        Write("game.pak", big);
        Write("sub/small.pak", small);
        Write("unverified.pak", Content(500, 1));
        options.listDigest = kDigest;
        options.bindAddress = "127.0.0.1";
        options.files = {{0, folder / "game.pak", big.size()},
                         {2, folder / "sub/small.pak", small.size()}};
    }
    static std::string Content(std::size_t size, int seed) {
        std::string text(size, '\0');
        for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + seed) % 251);
        return text;
    }
    void Write(const std::string& name, const std::string& content) {
        std::filesystem::create_directories((folder / name).parent_path());
        std::ofstream(folder / name, std::ios::binary) << content;
    }
    std::uint16_t Started() {
        std::string error;
        EXPECT_TRUE(server.Start(options, error)) << error;
        return server.Port();
    }

    TempFolder folder;
    std::string big, small;
    tagShareOptions options;
    CShareServer server;
};

TEST_F(ShareServerTest, ServesOnlyVerifiedFilesByTheirPlaceInTheList) {
    const std::uint16_t port = Started();
    const std::string file0 = "/ferrovane/" + kDigest + "/0";
    struct Case {
        const char* what;
        std::string request;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"a whole file", Get(file0), 200, big},
        {"a range", Get(file0, "Range: bytes=10-19\r\n"), 206, big.substr(10, 10)},
        {"an open range", Get(file0, "Range: bytes=307100-\r\n"), 206, big.substr(307100)},
        {"a range past the end is cut", Get(file0, "Range: bytes=307190-999999\r\n"), 206,
         big.substr(307190)},
        {"a file in a sub-folder", Get("/ferrovane/" + kDigest + "/2"), 200, small},
        {"a file not verified", Get("/ferrovane/" + kDigest + "/1"), 404, ""},
        {"another game or version", Get("/ferrovane/ffff/0"), 404, ""},
        {"a path", Get("/ferrovane/" + kDigest + "/../../etc/passwd"), 404, ""},
        {"a name", Get("/ferrovane/" + kDigest + "/game.pak"), 404, ""},
        {"a query", Get(file0 + "?x=1"), 404, ""},
        {"a negative index", Get("/ferrovane/" + kDigest + "/-1"), 404, ""},
        {"a huge index", Get("/ferrovane/" + kDigest + "/99999999999999999999"), 404, ""},
        {"a range that starts past the end", Get(file0, "Range: bytes=307200-\r\n"), 416, ""},
        {"a range backwards", Get(file0, "Range: bytes=20-10\r\n"), 416, ""},
        {"several ranges", Get(file0, "Range: bytes=0-1,5-6\r\n"), 416, ""},
        {"two range fields", Get(file0, "Range: bytes=0-1\r\nRange: bytes=2-3\r\n"), 400, ""},
        {"a write", "PUT " + file0 + " HTTP/1.1\r\n\r\n", 400, ""},
        {"not HTTP", "hello\r\n\r\n", 400, ""},
        {"a head too long", Get(file0, "X: " + std::string(9000, 'a') + "\r\n"), 431, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = Ask(port, c.request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_TRUE(SameBytes(answer->body, c.body));
    }
    const auto head = Ask(port, "HEAD " + file0 + " HTTP/1.1\r\n\r\n", true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->headers.at("Content-Length"), std::to_string(big.size()));
    EXPECT_EQ(server.Stats().bytesServed, big.size() + 10 + 100 + 10 + small.size());
}

// A file changed (or replaced by a link) since it was verified is not served.
TEST_F(ShareServerTest, AFileThatChangedOrIsALinkIsNotServed) {
    const std::uint16_t port = Started();
    Write("sub/small.pak", small + "more");
    std::filesystem::remove(folder / "game.pak");
    std::filesystem::create_symlink(folder / "unverified.pak", folder / "game.pak");
    for (const char* index : {"0", "2"}) {
        SCOPED_TRACE(index);
        const auto answer = Ask(port, Get("/ferrovane/" + kDigest + "/" + index));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 404);
    }
    // The files verified complete change while it runs.
    Write("unverified.pak", Content(500, 1));
    server.SetFiles({{1, folder / "unverified.pak", 500}});
    const auto answer = Ask(port, Get("/ferrovane/" + kDigest + "/1"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

TEST_F(ShareServerTest, OneConnectionCarriesRequestAfterRequest) {
    const std::uint16_t port = Started();
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    const std::string file0 = "/ferrovane/" + kDigest + "/0";
    // Two at once (pipelined), then one more.
    SendAll(fd, Get(file0, "Range: bytes=0-99\r\n") + Get(file0, "Range: bytes=100-199\r\n"));
    std::string pending;
    for (int i = 0; i < 2; ++i) {
        const auto answer = ReadAnswer(fd, pending);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(SameBytes(answer->body, big.substr(static_cast<std::size_t>(i) * 100, 100)));
    }
    SendAll(fd, Get(file0, "Range: bytes=5-5\r\nConnection: close\r\n"));
    const auto last = ReadAnswer(fd, pending);
    ASSERT_TRUE(last);
    EXPECT_TRUE(SameBytes(last->body, big.substr(5, 1)));
    EXPECT_TRUE(ClosedWithoutAByte(fd)) << "closed after a request that asked for it";
    ::close(fd);
}

TEST_F(ShareServerTest, ConnectionsAreBoundedAndAStopEndsThemAll) {
    options.maxConnections = 2;
    options.uploadLimit = 64 * 1024;  // the first transfers stay busy a while
    const std::uint16_t port = Started();
    std::vector<int> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(Connect(port));
        SendAll(held.back(), Get("/ferrovane/" + kDigest + "/0"));
    }
    // The server takes them in its own time: wait until it holds both.
    for (int i = 0; i < 2000 && server.Stats().openConnections < 2; ++i) ::usleep(5000);
    ASSERT_EQ(server.Stats().openConnections, 2u);
    const auto refused = Ask(port, Get("/ferrovane/" + kDigest + "/2"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    server.Stop();
    for (const int fd : held) {
        char buffer[65536];
        ssize_t got;
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        }
        EXPECT_EQ(got, 0) << "ended by the stop";
        ::close(fd);
    }
}

TEST(LocalNetwork, OnlyPrivateLinkLocalAndOwnAddressesAreLocal) {
    struct Case {
        const char* address;
        bool local;
    };
    const Case cases[] = {
        {"10.1.2.3", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"172.32.0.1", false},
        {"192.168.1.20", true},
        {"192.169.0.1", false},
        {"169.254.7.7", true},
        {"127.0.0.1", true},
        {"100.64.0.1", false},
        {"8.8.8.8", false},
        {"203.0.113.7", false},
        {"0.0.0.0", false},
        {"::1", true},
        {"fe80::1", true},
        {"febf::1", true},
        {"fec0::1", false},
        {"fd12:3456::1", true},
        {"fc00::1", true},
        {"2001:db8::1", false},
        {"::ffff:192.168.0.2", true},
        {"::ffff:8.8.8.8", false},
        {"ff02::1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (std::strchr(c.address, ':')) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
            v6->sin6_family = AF_INET6;
            ASSERT_EQ(::inet_pton(AF_INET6, c.address, &v6->sin6_addr), 1);
            length = sizeof *v6;
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
            v4->sin_family = AF_INET;
            ASSERT_EQ(::inet_pton(AF_INET, c.address, &v4->sin_addr), 1);
            length = sizeof *v4;
        }
        EXPECT_EQ(IsLocalNetworkAddress(reinterpret_cast<sockaddr*>(&storage), length), c.local);
    }
    EXPECT_FALSE(IsLocalNetworkAddress(nullptr, 0));
}

// A peer with an address outside the local network gets not a byte: the
// server and both peers in a network namespace of the test's own.
TEST_F(ShareServerTest, APeerOutsideTheLocalNetworkGetsNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
    std::string why;
    const bool passed = ferrovane::testing::RunInOwnNetwork(
        "ip link set lo up && ip addr add 203.0.113.7/32 dev lo && "
        "ip addr add 192.168.50.2/32 dev lo",
        [&](std::string& said) {
            CShareServer inside;
            options.bindAddress = "0.0.0.0";
            if (!inside.Start(options, said)) return false;
            const std::string request = Get("/ferrovane/" + kDigest + "/2");
            const int outsider = Connect(inside.Port(), "203.0.113.7");
            ::send(outsider, request.data(), request.size(), MSG_NOSIGNAL);
            if (outsider < 0 || !ClosedWithoutAByte(outsider)) {
                said = "a peer outside the local network got an answer";
                return false;
            }
            const int neighbour = Connect(inside.Port(), "192.168.50.2");
            ::send(neighbour, request.data(), request.size(), MSG_NOSIGNAL);
            const auto answer = ReadAnswer(neighbour);
            if (!answer || answer->body != small) {
                said = "a neighbour got no file";
                return false;
            }
            return inside.Stats().refusedPeers == 1;
        },
        why);
    EXPECT_TRUE(passed) << why;
}

}  // namespace
