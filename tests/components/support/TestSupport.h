// Helpers for tests that run the real engine against the local file server:
// a temporary folder, the server as a child process, files with known MD5.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace testsupport {

// A fresh folder under the system's temp folder, removed with its contents.
using TempDir = ferrovane::testing::TempFolder;

// tools/fileserver/fileserver.py serving `root` on 127.0.0.1; stopped on destruction.
class FileServer {
public:
    // extraArgs go to the server's command line; with TLS arguments pass "https".
    explicit FileServer(const std::filesystem::path& root, std::vector<std::string> extraArgs = {},
                        std::string scheme = "http");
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
    // The most answers for `path` whose bodies were being sent at once.
    int MostAtOnce(const std::string& path) const;

private:
    std::uint64_t Stat(const std::string& path, const std::string& key) const;
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_scheme;
};

// Writes `size` pseudo-random bytes (from `seed`) and returns their MD5 in hex.
std::string WriteRandomFile(const std::filesystem::path& path, std::uint64_t size,
                            std::uint32_t seed);
std::string Md5OfFile(const std::filesystem::path& path);

// Runs a program to its end; returns its exit status (-signal when killed).
int RunProgram(const std::vector<std::string>& argv);

}  // namespace testsupport
