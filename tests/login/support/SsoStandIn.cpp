#include "SsoStandIn.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/Await.h"

namespace ferrovane::testing {
namespace {

int PortOf(const std::string& json, const std::string& name) {
    std::smatch match;
    if (!std::regex_search(json, match, std::regex("\"" + name + "\": *([0-9]+)"))) return 0;
    return std::stoi(match[1]);
}

size_t Collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

}  // namespace

SignInHome::SignInHome() : m_config(m_folder / "config"), m_data(m_folder / "data") {
    std::filesystem::create_directories(m_config / "ferrovane");
    std::filesystem::create_directories(m_data);
    setenv("XDG_CONFIG_HOME", m_config.c_str(), 1);
    setenv("XDG_DATA_HOME", m_data.c_str(), 1);
}

void SignInHome::WriteSettings(const std::string& lines) const {
    std::ofstream(m_config / "ferrovane" / "sso.conf") << lines;
}

SsoStandIn::SsoStandIn(const std::string& scenarioJson) {
    const auto scenario = m_folder / "scenario.json";
    const auto ready = m_folder / "ready.json";
    std::ofstream(scenario) << "{\"sso\": " << scenarioJson << "}";
    m_pid = fork();
    if (m_pid == 0) {
        // A test that dies on the way still stops what it started.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        execl(FERROVANE_PYTHON, FERROVANE_PYTHON, FERROVANE_SSO_RUNNER, "--scenario",
              scenario.c_str(), "--ready-file", ready.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    testing::PollUntil([&] { return std::filesystem::exists(ready); }, std::chrono::seconds(10));
    std::ifstream in(ready);
    std::stringstream text;
    text << in.rdbuf();
    m_loginPort = PortOf(text.str(), "sso_http");
    m_flagPort = PortOf(text.str(), "sso_flags");
    if (m_loginPort == 0 || m_flagPort == 0)
        throw std::runtime_error("the sign-in stand-in did not start");
}

SsoStandIn::~SsoStandIn() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

std::string SsoStandIn::LoginUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_loginPort) + "/sso/login";
}

std::string SsoStandIn::Settings() const {
    return "LoginUrl=" + LoginUrl() + "\nFlagServerHost=127.0.0.1\nFlagServerAddress=127.0.0.1\n" +
           "FlagServerPort=" + std::to_string(m_flagPort) + "\n";
}

std::string SsoStandIn::Stats() const {
    std::string body;
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(m_loginPort) + "/sso/_stats";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return body;
}

OtherSignedInProgram::OtherSignedInProgram(const std::string& holderPath,
                                           const std::string& account,
                                           const std::string& password) {
    int input[2], output[2];
    if (pipe(input) != 0) return;
    if (pipe(output) != 0) {
        close(input[0]);
        close(input[1]);
        return;
    }
    m_pid = fork();
    if (m_pid == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        close(input[1]);
        close(output[0]);
        execl(holderPath.c_str(), holderPath.c_str(), account.c_str(), password.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    m_input = input[1];
    m_output = output[0];
    char line[64] = {};
    if (m_pid > 0 && read(m_output, line, sizeof line - 1) > 0) m_firstLine = line;
}

void OtherSignedInProgram::End() {
    if (m_input >= 0) close(m_input);
    m_input = -1;
    if (m_pid > 0) {
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
    if (m_output >= 0) close(m_output);
    m_output = -1;
}

}  // namespace ferrovane::testing
