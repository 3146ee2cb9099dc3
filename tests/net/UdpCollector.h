// A QoS collector on 127.0.0.1 for the tests: answers connection-server
// requests with itself (when asked to) and keeps every other datagram.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Await.h"
#include "tests/support/LoopbackPort.h"

namespace ferrovane::testing {

class Collector {
public:
    // The background thread is started last, so `m_fd` and `m_port` are already set when `Run`
    // first reads them.
    explicit Collector(bool answerGets) : m_answerGets(answerGets) {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_port = BindToLoopback(m_fd);
        m_thread = std::thread([this] { Run(); });
    }
    // `m_stop` is checked once per loop pass, and `poll` waits at most 20 ms, so `join` returns
    // soon after the flag is set. The descriptor is closed only after the thread has ended, so
    // `Run` never polls a closed socket.
    ~Collector() {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    int Port() const { return m_port; }
    // Returns a copy made under `m_lock`, so a test can read it while the thread keeps appending.
    std::vector<std::vector<std::uint8_t>> Reports() {
        std::lock_guard lock(m_lock);
        return m_reports;
    }
    int Gets() const { return m_gets; }
    // True once `count` reports arrived (within the deadline).
    bool WaitForReports(std::size_t count) {
        // `Run` notifies `m_received` after each stored report, which is when this size check
        // becomes worth repeating.
        return m_received.WaitUntil([&] { return Reports().size() >= count; });
    }

private:
    // Appends the low `bytes` bytes of `value`, high byte first; `Put(out, 0x0102, 2)` appends 01
    // 02, and higher bytes are dropped.
    static void Put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void Run() {
        while (!m_stop) {
            pollfd waiting{m_fd, POLLIN, 0};
            if (poll(&waiting, 1, 20) <= 0) continue;
            std::uint8_t buffer[65536];
            sockaddr_in peer{};
            socklen_t length = sizeof(peer);
            const ssize_t got = recvfrom(m_fd, buffer, sizeof(buffer), 0,
                                         reinterpret_cast<sockaddr*>(&peer), &length);
            // A datagram shorter than 16 bytes cannot hold the command at bytes 6–7 and the
            // sequence at bytes 12–15, so it is ignored. This also covers `recvfrom` failing with
            // -1.
            if (got < 16) continue;
            // Only command 3 is counted as a get; every other command is kept whole as a report.
            const int cmd = buffer[6] << 8 | buffer[7];
            if (cmd != 3) {
                {
                    std::lock_guard lock(m_lock);
                    m_reports.emplace_back(buffer, buffer + got);
                }
                m_received.Notify();
                continue;
            }
            ++m_gets;
            if (!m_answerGets) continue;
            std::vector<std::uint8_t> body;
            Put(body, 0, 4);  // Score, QosNum 0
            Put(body, 0, 4);  // GroupID, QosResFlag
            Put(body, 1, 4);
            const std::string ip = "127.0.0.1";
            // The length counts the terminating zero: 9 characters plus 1 gives 10.
            Put(body, static_cast<std::uint32_t>(ip.size() + 1), 4);
            body.insert(body.end(), ip.begin(), ip.end());
            body.push_back(0);
            Put(body, static_cast<std::uint32_t>(m_port), 4);
            Put(body, 1, 4);  // empty Mask
            body.push_back(0);
            Put(body, 0, 4);
            std::vector<std::uint8_t> reply;
            Put(reply, 30066, 2);
            Put(reply, 16, 2);
            // The body length is written in two bytes, so bodies longer than 65535 bytes would be
            // cut. This body is far smaller than that.
            Put(reply, static_cast<std::uint32_t>(body.size()), 2);
            Put(reply, 4, 2);
            Put(reply, 11, 4);
            // Echoing the request's bytes 12–15 lets the client match this reply to its own
            // request.
            reply.insert(reply.end(), buffer + 12, buffer + 16);  // the request's Seq
            reply.insert(reply.end(), body.begin(), body.end());
            // `peer` and `length` come from `recvfrom`, so the reply goes back to the socket that
            // asked.
            sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), length);
        }
    }

    bool m_answerGets;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_gets{0};
    std::mutex m_lock;
    ferrovane::testing::Signal m_received;
    std::vector<std::vector<std::uint8_t>> m_reports;
    std::thread m_thread;
};

}  // namespace ferrovane::testing
