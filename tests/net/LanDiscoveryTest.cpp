// Finding the machines that share the same game: the announcement's text,
// and announcer and listener over a network of the test's own (a veth
// interface in a namespace; nothing reaches this machine's interfaces).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "net/LanDiscovery.h"
#include "tests/support/Await.h"
#include "tests/support/OwnNetwork.h"

namespace {

using namespace ferrovane;

const std::string kGame = "9a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d";
const std::string kOtherGame = "00112233445566778899aabbccddeeff";

TEST(LanAnnouncement, OnlyItsExactFormForThisGameReads) {
    struct Case {
        std::string text;
        std::optional<std::uint16_t> port;
    };
    const Case cases[] = {
        {LanAnnouncement(kGame, 8123), 8123},
        {"FERROVANE 1 " + kGame + " 65535\n", 65535},
        {LanAnnouncement(kOtherGame, 8123), std::nullopt},   // another game or version
        {"FERROVANE 2 " + kGame + " 8123\n", std::nullopt},  // another protocol
        {"FERROVANE 1 " + kGame + " 8123", std::nullopt},    // no end of line
        {"FERROVANE 1 " + kGame + " 0\n", std::nullopt},     // no port
        {"FERROVANE 1 " + kGame + " 65536\n", std::nullopt},
        {"FERROVANE 1 " + kGame + " 80a\n", std::nullopt},
        {"FERROVANE 1 " + kGame + " -1\n", std::nullopt},
        {"FERROVANE 1 " + kGame + "  8123\n", std::nullopt},          // two spaces
        {"FERROVANE 1 9A0B " + std::string("8123\n"), std::nullopt},  // not this digest
        {"FERROVANE 1 " + kGame + " 8123\n" + std::string(600, 'x'), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        EXPECT_EQ(ReadLanAnnouncement(c.text, kGame), c.port);
    }
}

std::uint64_t SentPackets(const char* interface) {
    std::ifstream counter(std::string("/sys/class/net/") + interface + "/statistics/tx_packets");
    std::uint64_t packets = 0;
    counter >> packets;
    return packets;
}

// A datagram to the discovery port of the test network, from `source`.
void SendDatagram(const std::string& text, const char* source, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "192.168.77.255", &to.sin_addr);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
}

TEST(LanDiscovery, AListenerHearsOnlyItsGameFromTheLocalNetworkAndSaysNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
    const std::string setup =
        "sysctl -qw net.ipv6.conf.default.disable_ipv6=1 && "
        "ip link set lo up && ip link add lan0 type veth peer name lan1 && "
        "ip addr add 192.168.77.1/24 broadcast 192.168.77.255 dev lan0 && "
        "ip addr add 203.0.113.9/32 dev lo && ip link set lan1 up && ip link set lan0 up";
    std::string why;
    const bool passed = ferrovane::testing::RunInOwnNetwork(
        setup,
        [](std::string& said) {
            constexpr std::uint16_t kPort = 47999;
            CLanListener listener, otherGame;
            std::string error;
            if (!listener.Start(kGame, error, kPort) ||
                !otherGame.Start(kOtherGame, error, kPort)) {
                said = "listeners did not start: " + error;
                return false;
            }
            // Listening alone sends nothing (a quiet spell, then the counter).
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            if (SentPackets("lan0") != 0 || !listener.Peers().empty()) {
                said = "a listener alone sent packets or heard a peer";
                return false;
            }
            // Lies and strangers first; they are never heard.
            for (const std::string& lie : {std::string("FERROVANE 1 ") + kGame + " 0\n",
                                           std::string("hello\n"), LanAnnouncement(kGame, 70)}) {
                SendDatagram(
                    lie, lie.find(" 70\n") != std::string::npos ? "203.0.113.9" : "192.168.77.1",
                    kPort);
            }
            CLanAnnouncer announcer;
            if (!announcer.Start(kGame, 8123, error, kPort)) {
                said = "the announcer did not start: " + error;
                return false;
            }
            if (!ferrovane::testing::PollUntil([&] { return !listener.Peers().empty(); },
                                               std::chrono::seconds(20))) {
                said = "the announcement was never heard";
                return false;
            }
            const auto peers = listener.Peers();
            if (peers != std::vector<tagLanPeer>{{"192.168.77.1", 8123}}) {
                said = "heard " + std::to_string(peers.size()) + " peers, not the one announcing";
                return false;
            }
            announcer.Stop();
            if (!otherGame.Peers().empty()) {
                said = "a listener for another game heard this one";
                return false;
            }
            return announcer.Sent() >= 1;
        },
        why);
    EXPECT_TRUE(passed) << why;
}

}  // namespace
