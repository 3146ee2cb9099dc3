// The delay element of the emulated links: holds every packet netfilter
// queues to it (iptables -j NFQUEUE --queue-num N) for a fixed time, then lets
// it pass. This kernel has no netem; a queue verdict given later is a delay.
//
//   nfq-delay QUEUE_NUMBER DELAY_MS
//
// Runs until SIGINT or SIGTERM. Packets keep their order (one fixed delay).
// When the queue overflows the kernel lets packets through undelayed
// (fail-open) rather than dropping them: loss is the statistic rule's alone.
// glibc's <netinet/in.h> (through <arpa/inet.h>) must come before the
// kernel's <linux/in.h> that the netfilter headers pull in.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
// clang-format off
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
// clang-format on
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace {

using Clock = std::chrono::steady_clock;

struct Held {
    std::uint32_t id;
    Clock::time_point release;
};

struct State {
    nfq_q_handle* queue = nullptr;
    Clock::duration delay{};
    std::deque<Held> held;
};

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

int OnPacket(nfq_q_handle*, nfgenmsg*, nfq_data* data, void* user) {
    auto& state = *static_cast<State*>(user);
    const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
    if (header != nullptr) {
        state.held.push_back({ntohl(header->packet_id), Clock::now() + state.delay});
    }
    return 0;
}

void ReleaseDue(State& state) {
    const Clock::time_point now = Clock::now();
    while (!state.held.empty() && state.held.front().release <= now) {
        nfq_set_verdict(state.queue, state.held.front().id, NF_ACCEPT, 0, nullptr);
        state.held.pop_front();
    }
}

int MillisecondsToNext(const State& state) {
    if (state.held.empty()) {
        return 100;
    }
    const auto wait = state.held.front().release - Clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
    return ms <= 0 ? 0 : static_cast<int>(ms);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: nfq-delay QUEUE_NUMBER DELAY_MS\n");
        return 2;
    }
    State state;
    state.delay = std::chrono::milliseconds(std::atoi(argv[2]));
    const auto queueNumber = static_cast<std::uint16_t>(std::atoi(argv[1]));
    nfq_handle* handle = nfq_open();
    if (handle == nullptr) {
        std::perror("nfq-delay: nfq_open");
        return 1;
    }
    state.queue = nfq_create_queue(handle, queueNumber, OnPacket, &state);
    if (state.queue == nullptr || nfq_set_mode(state.queue, NFQNL_COPY_META, 0) < 0) {
        std::perror("nfq-delay: queue");
        nfq_close(handle);
        return 1;
    }
    nfq_set_queue_maxlen(state.queue, 65536);
    nfq_set_queue_flags(state.queue, NFQA_CFG_F_FAIL_OPEN, NFQA_CFG_F_FAIL_OPEN);
    nfnl_rcvbufsiz(nfq_nfnlh(handle), 16 << 20);
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    std::printf("ready\n");
    std::fflush(stdout);
    const int fd = nfq_fd(handle);
    alignas(8) static char buffer[1 << 16];
    while (g_stop == 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, MillisecondsToNext(state)) > 0) {
            // Drain what is there; ENOBUFS (a burst the socket could not hold) is survived.
            for (;;) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got <= 0) {
                    break;
                }
                nfq_handle_packet(handle, buffer, static_cast<int>(got));
            }
        }
        ReleaseDue(state);
    }
    // Whatever is still held passes at once.
    for (const Held& packet : state.held) {
        nfq_set_verdict(state.queue, packet.id, NF_ACCEPT, 0, nullptr);
    }
    nfq_destroy_queue(state.queue);
    nfq_close(handle);
    return 0;
}
