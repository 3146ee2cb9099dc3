// A small HTTP/1.1 server on 127.0.0.1 for the client's tests: answers every
// request with the canned status and body it is given, records what came,
// and stops (closing every socket) when it is destroyed.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackPort.h"

namespace ferrovane::testing {

class LoopbackHttpServer {
public:
    struct Request {
        std::string head;
        std::string body;
    };

    LoopbackHttpServer() {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_port = BindToLoopback(m_listener);
        listen(m_listener, 16);
        m_thread = std::thread([this] { Serve(); });
    }
    ~LoopbackHttpServer() {
        m_stop = true;
        m_thread.join();
        close(m_listener);
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int Port() const { return m_port; }
    std::string Url(const std::string& path = "/policy") const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // The status line's code and reason, extra header lines, and the body.
    void Answer(std::string status, std::string body, std::string headers = {}) {
        std::lock_guard lock(m_lock);
        m_status = std::move(status);
        m_body = std::move(body);
        m_headers = std::move(headers);
    }
    // Promises a longer body than it sends, then closes: every attempt fails
    // with a part of the body.
    void Truncate() { m_truncate = true; }
    // Takes requests but never answers them.
    void Silent() { m_silent = true; }
    std::vector<Request> Requests() {
        std::lock_guard lock(m_lock);
        return m_requests;
    }
    // A port where nothing listens.
    static int ClosedPort() { return UnusedPort(); }

private:
    void Serve() {
        while (!m_stop) {
            pollfd waiting{m_listener, POLLIN, 0};
            if (poll(&waiting, 1, 50) <= 0) continue;
            const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            HandleConnection(client);
            close(client);
        }
    }
    // One request per connection; the reply closes it.
    void HandleConnection(int client) {
        std::string data;
        char buffer[65536];
        std::size_t headEnd = std::string::npos;
        std::size_t wanted = 0;
        while (!m_stop) {
            pollfd waiting{client, POLLIN, 0};
            if (poll(&waiting, 1, 50) <= 0) continue;
            const ssize_t got = recv(client, buffer, sizeof(buffer), 0);
            if (got <= 0) return;
            data.append(buffer, static_cast<std::size_t>(got));
            if (headEnd == std::string::npos) {
                headEnd = data.find("\r\n\r\n");
                if (headEnd == std::string::npos) continue;
                const auto at = data.find("Content-Length: ");
                wanted =
                    at == std::string::npos ? 0 : std::strtoul(data.c_str() + at + 16, nullptr, 10);
            }
            if (data.size() >= headEnd + 4 + wanted) break;
        }
        if (m_stop) return;
        if (m_silent) {
            {
                std::lock_guard lock(m_lock);
                m_requests.push_back({data.substr(0, headEnd), data.substr(headEnd + 4)});
            }
            while (!m_stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return;
        }
        std::string reply;
        {
            std::lock_guard lock(m_lock);
            m_requests.push_back({data.substr(0, headEnd), data.substr(headEnd + 4)});
            const std::size_t promised = m_body.size() + (m_truncate ? 100 : 0);
            reply = "HTTP/1.1 " + m_status + "\r\nContent-Length: " + std::to_string(promised) +
                    "\r\nConnection: close\r\n" + m_headers + "\r\n" + m_body;
        }
        std::size_t sent = 0;
        while (sent < reply.size() && !m_stop) {
            const ssize_t n = send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_silent{false};
    std::atomic<bool> m_truncate{false};
    std::mutex m_lock;
    std::string m_status = "200 OK";
    std::string m_body;
    std::string m_headers;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

}  // namespace ferrovane::testing
