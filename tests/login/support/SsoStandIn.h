// The sign-in services of the publisher stand-in as a child process, and a
// private per-test home for the component: XDG_CONFIG_HOME holds an sso.conf
// that points at the stand-in, XDG_DATA_HOME the account store.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "tests/support/LoopbackPort.h"
#include "tests/support/TempFolder.h"

namespace ferrovane::testing {

// A fresh XDG home (config + data) for this process.
class SignInHome {
public:
    SignInHome();
    const std::filesystem::path& Config() const { return m_config; }
    const std::filesystem::path& Data() const { return m_data; }
    std::filesystem::path StorePath() const { return m_data / "ferrovane" / "sso" / "accounts"; }
    // Writes the user's sso.conf with `lines` ("Key=Value\n..." text).
    void WriteSettings(const std::string& lines) const;

private:
    TempFolder m_folder;
    std::filesystem::path m_config;
    std::filesystem::path m_data;
};

// tools/publisher/services/sso.py with `scenarioJson` (the "sso" object).
class SsoStandIn {
public:
    explicit SsoStandIn(const std::string& scenarioJson);
    ~SsoStandIn();
    SsoStandIn(const SsoStandIn&) = delete;
    SsoStandIn& operator=(const SsoStandIn&) = delete;

    int LoginPort() const { return m_loginPort; }
    int FlagPort() const { return m_flagPort; }
    std::string LoginUrl() const;
    // sso.conf lines pointing the component and the flag client here.
    std::string Settings() const;
    // GET /sso/_stats (JSON text).
    std::string Stats() const;

private:
    TempFolder m_folder;
    pid_t m_pid = -1;
    int m_loginPort = 0;
    int m_flagPort = 0;
};

// Another program of this user, signed in with `account` and `password`
// through the component (the sso_session_holder helper at `holderPath`). It
// holds its session until End() or destruction.
class OtherSignedInProgram {
public:
    OtherSignedInProgram(const std::string& holderPath, const std::string& account,
                         const std::string& password);
    ~OtherSignedInProgram() { End(); }
    OtherSignedInProgram(const OtherSignedInProgram&) = delete;
    OtherSignedInProgram& operator=(const OtherSignedInProgram&) = delete;

    // Its first line: "signed-in <code>".
    const std::string& FirstLine() const { return m_firstLine; }
    // Ends the program (its standard input closes) and waits for it.
    void End();

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_firstLine;
};

}  // namespace ferrovane::testing
