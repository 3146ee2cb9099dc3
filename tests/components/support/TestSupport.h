// Helpers for tests that run the real engine against the local file server:
// a temporary folder, the server as a child process, small files with known
// MD5, and a recorder of engine notifications.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "nimbradl/NimbraEngine.h"

namespace testsupport {

// A fresh folder under the system's temp folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// tools/fileserver/fileserver.py serving `root` on 127.0.0.1; stopped on destruction.
class FileServer {
public:
    explicit FileServer(const std::filesystem::path& root);
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    int Port() const { return m_port; }
    std::string Url(const std::string& pathAndQuery) const;
    // POST /_control with a JSON body.
    void Control(const std::string& json) const;
    // Body bytes sent for `path` since the last reset_stats.
    std::uint64_t BytesSent(const std::string& path) const;
    int Requests(const std::string& path) const;

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// Writes `size` pseudo-random bytes (from `seed`) and returns their MD5 in hex.
std::string WriteRandomFile(const std::filesystem::path& path, std::uint64_t size,
                            std::uint32_t seed);
std::string Md5OfFile(const std::filesystem::path& path);

// Runs a program to its end; returns its exit status (-signal when killed).
int RunProgram(const std::vector<std::string>& argv);

// The engine as the program uses it, with every notification recorded.
class EngineRecorder final : public nimbradl::NimbraEngineCallback {
public:
    struct Event {
        std::uint32_t handle;
        std::uint32_t kind;  // 0 for OnTaskError
        std::uint32_t info[3];
        std::uint32_t code;
        std::chrono::steady_clock::time_point when;
    };

    EngineRecorder();
    ~EngineRecorder() override;
    EngineRecorder(const EngineRecorder&) = delete;
    EngineRecorder& operator=(const EngineRecorder&) = delete;

    nimbradl::NimbraEngine& Engine() { return *m_engine; }
    // create, start, tuning(connections, 20); returns the handle.
    std::uint32_t Start(const std::string& url, const std::filesystem::path& path,
                        int connections = 8);
    // Waits for completion or an error of `handle`; the final event, or kind 0
    // and code 0 on time-out.
    Event WaitForEnd(std::uint32_t handle, std::chrono::seconds timeout = std::chrono::seconds(60));
    // Waits until `handle` reported at least `bytes` done.
    bool WaitForProgress(std::uint32_t handle, std::uint64_t bytes,
                         std::chrono::seconds timeout = std::chrono::seconds(30));
    std::vector<Event> Events() const;

    void OnTaskNotify(std::uint32_t handle, std::uint32_t kind,
                      const std::uint32_t info[3]) override;
    void OnTaskError(std::uint32_t handle, std::uint32_t code) override;
    void OnSwitchXF(std::uint32_t handle) override;

private:
    nimbradl::NimbraEngine* m_engine = nullptr;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

bool IsEnd(const EngineRecorder::Event& event);

}  // namespace testsupport
