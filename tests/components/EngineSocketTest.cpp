// The engine's socket unit on real TCP connections over loopback: what the
// kernel measured of a round trip, the bytes waiting unread, the window clamp
// and buffer as the kernel reads them back, and a connection found among
// several by its two ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SegmentPlan.h"
#include "SocketCore.h"
#include "tests/support/Await.h"
#include "tests/support/LoopbackPort.h"

namespace nimbradl {
namespace {

using namespace std::chrono_literals;
using ferrovane::testing::PollUntil;

// A descriptor, closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int get() const { return m_fd; }

private:
    int m_fd = -1;
};

// The loopback address of `family` with `port`.
sockaddr_storage Loopback(int family, int port) {
    sockaddr_storage address{};
    if (family == AF_INET6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        v6.sin6_port = htons(static_cast<std::uint16_t>(port));
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4.sin_port = htons(static_cast<std::uint16_t>(port));
    }
    return address;
}

socklen_t LengthOf(int family) {
    return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

int LocalPort(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return address.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port)
               : ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// A TCP socket bound to loopback (`port` 0: one the kernel picks); none
// where the family is missing (a host without IPv6).
std::optional<Fd> Bound(int family, int port = 0) {
    Fd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    const sockaddr_storage address = Loopback(family, port);
    if (fd.get() < 0 || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), LengthOf(family)) != 0) {
        return std::nullopt;
    }
    return fd;
}

std::optional<Fd> Listening(int family) {
    std::optional<Fd> fd = Bound(family);
    if (!fd || ::listen(fd->get(), 8) != 0) return std::nullopt;
    return fd;
}

// One connection over loopback: the client's end and the server's.
struct Connected {
    Fd client;
    Fd server;
};

// Connects `client` to `listener` and accepts it.
std::optional<Connected> Connect(Fd client, const Fd& listener, int family) {
    const sockaddr_storage address = Loopback(family, LocalPort(listener.get()));
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), LengthOf(family)) !=
        0) {
        return std::nullopt;
    }
    Fd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (server.get() < 0) return std::nullopt;
    return Connected{std::move(client), std::move(server)};
}

std::optional<Connected> Connect(const Fd& listener, int family) {
    return Connect(Fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)), listener, family);
}

// Sends `size` bytes one way and reads them at the other end, so the kernel
// has segments to measure the round trip by.
void Exchange(const Connected& pair, std::size_t size) {
    const std::string data(size, 'x');
    std::size_t sent = 0;
    std::string buffer(64 * 1024, '\0');
    std::size_t received = 0;
    while (received < size) {
        if (sent < size) {
            const ssize_t n =
                ::send(pair.server.get(), data.data() + sent, size - sent, MSG_DONTWAIT);
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        const ssize_t n = ::recv(pair.client.get(), buffer.data(), buffer.size(), 0);
        ASSERT_GT(n, 0) << "the connection ended early";
        received += static_cast<std::size_t>(n);
    }
}

int IntOption(int socket, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    ::getsockopt(socket, level, name, &value, &length);
    return value;
}

// The largest SO_RCVBUF an unprivileged process may ask for; none if unreadable.
std::optional<int> ReceiveBufferMax() {
    std::ifstream file("/proc/sys/net/core/rmem_max");
    int value = 0;
    if (!(file >> value)) return std::nullopt;
    return value;
}

// A connected loopback pair whose round trip the kernel has measured.
Connected MeasuredPair(const Fd& listener) {
    std::optional<Connected> pair = Connect(listener, AF_INET);
    EXPECT_TRUE(pair.has_value());
    if (!pair) return {};
    Exchange(*pair, 256 * 1024);
    EXPECT_TRUE(PollUntil([&] { return MeasureRoundTrip(pair->client.get()).has_value(); }));
    return std::move(*pair);
}

TEST(SocketCoreTest, RoundTripAndUnreadBytesComeFromTheKernel) {
    const std::optional<Fd> listener = Listening(AF_INET);
    ASSERT_TRUE(listener);
    EXPECT_FALSE(MeasureRoundTrip(-1)) << "no socket, no round trip";
    const Fd unconnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_FALSE(MeasureRoundTrip(unconnected.get())) << "nothing measured before a connect";

    const Connected pair = MeasuredPair(*listener);
    const std::optional<SocketRoundTrip> measured = MeasureRoundTrip(pair.client.get());
    ASSERT_TRUE(measured);
    EXPECT_GT(measured->roundTrip.count(), 0);
    EXPECT_GE(measured->receiverRoundTrip.count(), 0);
    EXPECT_GT(measured->segment, 0) << "data arrived: its largest segment is known";
    EXPECT_LE(measured->segment, 64 * 1024);

    EXPECT_EQ(UnreadBytes(-1), 0u);
    EXPECT_EQ(UnreadBytes(pair.client.get()), 0u) << "everything sent was read";
    const std::string unread(1000, 'y');
    ASSERT_EQ(::send(pair.server.get(), unread.data(), unread.size(), 0), 1000);
    EXPECT_TRUE(PollUntil([&] { return UnreadBytes(pair.client.get()) == 1000; }));
    char buffer[1000];
    ASSERT_EQ(::recv(pair.client.get(), buffer, sizeof buffer, MSG_WAITALL), 1000);
    EXPECT_EQ(UnreadBytes(pair.client.get()), 0u);
}

TEST(SocketCoreTest, WindowClampFollowsTheShareTheRoundTripAndTheSegment) {
    struct Row {
        const char* why;
        SocketRoundTrip measured;
        std::uint64_t share;
        int clamp;
    };
    const Row rows[] = {
        {"twice the share per round trip", {100ms, 0us, 1448}, 1000 * 1000, 200 * 1000},
        {"the receiver's shorter estimate wins", {1s, 100ms, 1448}, 1000 * 1000, 200 * 1000},
        {"a longer receiver estimate is ignored", {50ms, 100ms, 1448}, 1000 * 1000, 100 * 1000},
        {"the least round trip seen wins (the others grow with what waits unread)",
         {900ms, 1s, 1448, 0, 0, 100ms},
         1000 * 1000,
         200 * 1000},
        {"never under two segments (loopback)", {50us, 40us, 65483}, 100 * 1000, 2 * 65483},
        {"nor under an eighth of a second of the share",
         {50us, 40us, 65483},
         4000 * 1024,
         4000 * 1024 / 8},
        {"and no more at 1000 KB/s: a second of it unread came in as a burst",
         {50us, 40us, 65483},
         1000 * 1024,
         2 * 65483},
        {"never under 32 KiB", {1ms, 0us, 1448}, 1000, 32 * 1024},
        {"never over 4 MiB", {2s, 0us, 1448}, 10u << 20, 4 << 20},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ReceiveWindowClamp(row.measured, row.share), row.clamp) << row.why;
    }
}

TEST(SocketCoreTest, ClampIsSetOnTheSocketOnceTheRoundTripIsKnown) {
    const std::optional<Fd> listener = Listening(AF_INET);
    ASSERT_TRUE(listener);
    const Fd unconnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int untouched = IntOption(unconnected.get(), IPPROTO_TCP, TCP_WINDOW_CLAMP);
    EXPECT_FALSE(ClampReceiveWindow(unconnected.get(), 100 * 1024)) << "round trip unknown";
    EXPECT_EQ(IntOption(unconnected.get(), IPPROTO_TCP, TCP_WINDOW_CLAMP), untouched);
    EXPECT_FALSE(ClampReceiveWindow(-1, 100 * 1024));

    const Connected pair = MeasuredPair(*listener);
    EXPECT_FALSE(ClampReceiveWindow(pair.client.get(), 0)) << "no share, no clamp";
    const std::optional<int> clamp = ClampReceiveWindow(pair.client.get(), 100 * 1024);
    ASSERT_TRUE(clamp);
    const int segment = MeasureRoundTrip(pair.client.get())->segment;
    EXPECT_GE(*clamp, 2 * segment);
    EXPECT_EQ(IntOption(pair.client.get(), IPPROTO_TCP, TCP_WINDOW_CLAMP), *clamp)
        << "the window the socket may advertise";
    // The kernel keeps twice the size asked for (its bookkeeping), capped by
    // rmem_max. Loopback loses nothing: the buffer is the clamp.
    const int cap = ReceiveBufferMax().value_or(1 << 30);
    EXPECT_EQ(IntOption(pair.client.get(), SOL_SOCKET, SO_RCVBUF), 2 * std::min(*clamp, cap))
        << "the buffer fixed, which ends the autotuning";
    // A smaller share later (more connections) lowers the clamp, and the
    // buffer only while what waits unread fits: the kernel would drop what
    // it holds beyond it, and the server would send it again after ever
    // longer time-outs.
    const std::optional<int> larger = ClampReceiveWindow(pair.client.get(), 4000 * 1024);
    ASSERT_TRUE(larger);
    const int buffer = IntOption(pair.client.get(), SOL_SOCKET, SO_RCVBUF);
    const std::string unread(*larger / 2, 'u');
    ASSERT_EQ(::send(pair.server.get(), unread.data(), unread.size(), 0),
              static_cast<ssize_t>(unread.size()));
    ASSERT_TRUE(PollUntil([&] { return UnreadBytes(pair.client.get()) == unread.size(); }));
    const std::optional<int> smaller = ClampReceiveWindow(pair.client.get(), 1024);
    ASSERT_TRUE(smaller);
    ASSERT_LT(*smaller, static_cast<int>(unread.size()));
    EXPECT_EQ(IntOption(pair.client.get(), IPPROTO_TCP, TCP_WINDOW_CLAMP), *smaller);
    EXPECT_EQ(IntOption(pair.client.get(), SOL_SOCKET, SO_RCVBUF), buffer)
        << "more waits unread than the new window: the buffer stays";
    std::string sink(unread.size(), '\0');
    ASSERT_EQ(::recv(pair.client.get(), sink.data(), sink.size(), MSG_WAITALL),
              static_cast<ssize_t>(sink.size()));
    ASSERT_EQ(ClampReceiveWindow(pair.client.get(), 1024), smaller);
    EXPECT_EQ(IntOption(pair.client.get(), SOL_SOCKET, SO_RCVBUF), 2 * std::min(*smaller, cap))
        << "read out: the buffer follows the window";

    // Without a limit a loopback round trip needs no more than the fixed buffer.
    const int before = IntOption(pair.server.get(), SOL_SOCKET, SO_RCVBUF);
    EXPECT_FALSE(WidenReceiveWindow(pair.server.get()));
    EXPECT_EQ(IntOption(pair.server.get(), SOL_SOCKET, SO_RCVBUF), before);
    EXPECT_FALSE(WidenReceiveWindow(-1));
}

// A queue that outgrew the window before the clamp came (the autotuning
// grew the buffer while the first second caught up) is read down: the clamp
// falls to two segments, so the server refills less than is read, and the
// buffer shrinks once the queue fits. Left alone, the server kept the queue
// as full as it was read and hundreds of KB stayed unread to the end.
TEST(SocketCoreTest, AQueueBeyondTheWindowIsReadDownBeforeTheBufferShrinks) {
    const std::optional<Fd> listener = Listening(AF_INET);
    ASSERT_TRUE(listener);
    // Segments of a real link rather than loopback's 64 KiB, so that two of
    // them are far less than the window.
    Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int segmentSize = 1400;
    ASSERT_EQ(::setsockopt(client.get(), IPPROTO_TCP, TCP_MAXSEG, &segmentSize, sizeof segmentSize),
              0);
    std::optional<Connected> pair = Connect(std::move(client), *listener, AF_INET);
    ASSERT_TRUE(pair);
    Exchange(*pair, 256 * 1024);
    ASSERT_TRUE(PollUntil([&] { return MeasureRoundTrip(pair->client.get()).has_value(); }));
    const int segment = MeasureRoundTrip(pair->client.get())->segment;
    ASSERT_LE(segment, segmentSize);
    const int buffer = IntOption(pair->client.get(), SOL_SOCKET, SO_RCVBUF);
    constexpr std::uint64_t kShare = 1024;  // a window of 32 KiB
    ASSERT_GT(buffer / 2, 32 * 1024) << "the buffer is larger than the window wants";

    const std::string unread(48 * 1024, 'q');
    ASSERT_EQ(::send(pair->server.get(), unread.data(), unread.size(), 0),
              static_cast<ssize_t>(unread.size()));
    ASSERT_TRUE(PollUntil([&] { return UnreadBytes(pair->client.get()) == unread.size(); }));
    const std::optional<int> window = ClampReceiveWindow(pair->client.get(), kShare);
    ASSERT_EQ(window, 32 * 1024);
    EXPECT_EQ(IntOption(pair->client.get(), IPPROTO_TCP, TCP_WINDOW_CLAMP), 2 * segment)
        << "more waits unread than the window: the server may send two segments at a time";
    EXPECT_EQ(IntOption(pair->client.get(), SOL_SOCKET, SO_RCVBUF), buffer)
        << "the buffer stays until the queue fits, or the kernel would drop what it holds";

    std::string sink(unread.size() - 16 * 1024, '\0');
    ASSERT_EQ(::recv(pair->client.get(), sink.data(), sink.size(), MSG_WAITALL),
              static_cast<ssize_t>(sink.size()));
    ASSERT_EQ(ClampReceiveWindow(pair->client.get(), kShare), window);
    EXPECT_EQ(IntOption(pair->client.get(), IPPROTO_TCP, TCP_WINDOW_CLAMP), *window)
        << "read down: the window is the share's again";
    const int cap = ReceiveBufferMax().value_or(1 << 30);
    EXPECT_EQ(IntOption(pair->client.get(), SOL_SOCKET, SO_RCVBUF), 2 * std::min(*window, cap))
        << "and the buffer follows it";
}

TEST(SocketCoreTest, ReceiveBufferIsSetOnlyWhenSized) {
    const Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int autotuned = IntOption(socket.get(), SOL_SOCKET, SO_RCVBUF);
    SetReceiveBuffer(socket.get(), 0);
    EXPECT_EQ(IntOption(socket.get(), SOL_SOCKET, SO_RCVBUF), autotuned) << "0: the kernel's";
    const int size = ReceiveSizesFor(0).window;
    SetReceiveBuffer(socket.get(), size);
    if (const std::optional<int> most = ReceiveBufferMax()) {
        EXPECT_EQ(IntOption(socket.get(), SOL_SOCKET, SO_RCVBUF), 2 * std::min(size, *most));
    }
}

// curl gives a running transfer the two ends of its connection; the socket
// is found among every socket it opened, also when one local port serves
// two peers at once (as with a proxy and a server).
TEST(SocketCoreTest, FindsTheSocketByBothEnds) {
    const std::optional<Fd> first = Listening(AF_INET);
    const std::optional<Fd> second = Listening(AF_INET);
    ASSERT_TRUE(first && second);
    std::optional<Fd> sharedPortClient = Bound(AF_INET);
    ASSERT_TRUE(sharedPortClient);
    const int sharedPort = LocalPort(sharedPortClient->get());
    std::optional<Fd> samePortAgain = Bound(AF_INET, sharedPort);
    ASSERT_TRUE(samePortAgain) << "two sockets on one local port, to two peers";
    const std::optional<Connected> toFirst = Connect(std::move(*sharedPortClient), *first, AF_INET);
    const std::optional<Connected> toSecond = Connect(std::move(*samePortAgain), *second, AF_INET);
    const std::optional<Connected> otherToFirst = Connect(*first, AF_INET);
    ASSERT_TRUE(toFirst && toSecond && otherToFirst);
    const Fd unconnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    std::vector<int> sockets = {unconnected.get(), toFirst->client.get(), toSecond->client.get(),
                                otherToFirst->client.get()};
    std::optional<Connected> v6;
    std::optional<Fd> v6Listener = Listening(AF_INET6);
    if (v6Listener) {
        v6 = Connect(*v6Listener, AF_INET6);
        ASSERT_TRUE(v6);
        sockets.push_back(v6->client.get());
    }

    const int firstPort = LocalPort(first->get());
    const int secondPort = LocalPort(second->get());
    const int otherPort = LocalPort(otherToFirst->client.get());
    struct Row {
        const char* why;
        int localPort;
        std::string peerIp;
        int peerPort;
        std::optional<int> found;
    };
    std::vector<Row> rows = {
        {"the shared port towards the first peer", sharedPort, "127.0.0.1", firstPort,
         toFirst->client.get()},
        {"the shared port towards the second peer", sharedPort, "127.0.0.1", secondPort,
         toSecond->client.get()},
        {"another port to the same peer", otherPort, "127.0.0.1", firstPort,
         otherToFirst->client.get()},
        {"another peer address", sharedPort, "127.0.0.2", firstPort, std::nullopt},
        {"a peer port nothing listens on", sharedPort, "127.0.0.1",
         ferrovane::testing::UnusedPort(), std::nullopt},
    };
    if (v6) {
        rows.push_back({"an IPv6 peer", LocalPort(v6->client.get()), "::1",
                        LocalPort(v6Listener->get()), v6->client.get()});
    }
    for (const Row& row : rows) {
        EXPECT_EQ(FindSocketByEnds(sockets, row.localPort, row.peerIp, row.peerPort), row.found)
            << row.why;
    }
    EXPECT_FALSE(FindSocketByEnds({}, sharedPort, "127.0.0.1", firstPort)) << "no sockets";
}

}  // namespace
}  // namespace nimbradl
