#include "TestSupport.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

std::size_t AppendToString(char* data, std::size_t, std::size_t size, void* user) {
    static_cast<std::string*>(user)->append(data, size);
    return size;
}

std::string HttpRequest(const std::string& url, const std::string* postBody) {
    CURL* easy = curl_easy_init();
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, AppendToString);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 10L);
    if (postBody != nullptr) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, postBody->c_str());
    }
    const CURLcode result = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    if (result != CURLE_OK) {
        throw std::runtime_error("request to the file server failed: " + url);
    }
    return body;
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Reads the server's first stdout line ("listening 127.0.0.1:PORT").
int ReadPort(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) {
            continue;
        }
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        line.append(buffer, static_cast<std::size_t>(got));
    }
    const auto colon = line.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
}

}  // namespace

FileServer::FileServer(const std::filesystem::path& root, std::vector<std::string> extraArgs,
                       std::string scheme)
    : m_scheme(std::move(scheme)) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const std::string python = FERROVANE_PYTHON;
    const std::string script = FERROVANE_FILESERVER;
    const std::string rootText = root.string();
    std::vector<char*> argv = {const_cast<char*>(python.c_str()), const_cast<char*>(script.c_str()),
                               const_cast<char*>("--root"), const_cast<char*>(rootText.c_str())};
    for (std::string& arg : extraArgs) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int spawned =
        posix_spawn(&m_pid, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("could not start the file server");
    }
    m_port = ReadPort(pipeFds[0]);
    ::close(pipeFds[0]);
    if (m_port == 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        throw std::runtime_error("the file server did not report its port");
    }
}

FileServer::~FileServer() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::string FileServer::Url(const std::string& pathAndQuery) const {
    return m_scheme + "://127.0.0.1:" + std::to_string(m_port) + pathAndQuery;
}

void FileServer::Control(const std::string& json) const { HttpRequest(Url("/_control"), &json); }

// One figure of the path's entry in /_stats: {"requests": n, "bytes": n,
// "most_at_once": n}.
std::uint64_t FileServer::Stat(const std::string& path, const std::string& key) const {
    const std::string stats = HttpRequest(Url("/_stats"), nullptr);
    const std::regex pattern("\"" + path + "\": \\{[^}]*\"" + key + "\": (\\d+)");
    std::smatch match;
    return std::regex_search(stats, match, pattern) ? std::stoull(match[1]) : 0;
}

std::uint64_t FileServer::BytesSent(const std::string& path) const { return Stat(path, "bytes"); }

int FileServer::Requests(const std::string& path) const {
    return static_cast<int>(Stat(path, "requests"));
}

int FileServer::MostAtOnce(const std::string& path) const {
    return static_cast<int>(Stat(path, "most_at_once"));
}

std::string WriteRandomFile(const std::filesystem::path& path, std::uint64_t size,
                            std::uint32_t seed) {
    std::mt19937_64 random(seed);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block(1 << 16);
    for (std::uint64_t written = 0; written < size;) {
        for (auto& word : block) {
            word = random();
        }
        const std::uint64_t n = std::min<std::uint64_t>(size - written, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
    out.close();
    return Md5OfFile(path);
}

std::string Md5OfFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "missing";
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    std::vector<char> block(1 << 20);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        EVP_DigestUpdate(context, block.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[16];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context, digest, &size);
    EVP_MD_CTX_free(context);
    return Hex(digest, size);
}

int RunProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        return -1000;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace testsupport
