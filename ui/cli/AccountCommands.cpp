#include "ui/cli/AccountCommands.h"

#include <poll.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/EventIds.h"
#include "core/EventSource.h"
#include "core/Events.h"
#include "login/SSOModule.h"
#include "model/UserInfo.h"
#include "platform/DebugOutput.h"
#include "platform/MessageWindow.h"
#include "platform/TextConversion.h"
#include "ui/cli/CliMainController.h"
#include "ui/common/DisplayText.h"

namespace ferrovane::cli {
namespace {

constexpr int kExitUsage = 64;
constexpr int kExitInterrupted = 130;
constexpr int kExitNoComponent = 4;
// Longer than the component's HTTP time-out plus the flag query's waits.
constexpr auto kLoginWait = std::chrono::seconds(45);
constexpr auto kListWait = std::chrono::seconds(15);
constexpr std::size_t kMaxSecretBytes = 512;

constexpr const char* kAccountUsage =
    "Usage: ferrovane-cli login [ACCOUNT] [--remember] [--auto] [--verbose]\n"
    "       ferrovane-cli logout [ACCOUNT] [--verbose]\n"
    "       ferrovane-cli accounts [--verbose]\n"
    "\n"
    "login     signs in with ACCOUNT (asked for when missing on a terminal). The password\n"
    "          is asked for without echo on a terminal, else read from the first line of\n"
    "          standard input. --remember keeps a sign-in token (never the password) in\n"
    "          ~/.local/share/ferrovane/sso/accounts; --auto (with --remember) signs in\n"
    "          by itself on every normal run.\n"
    "logout    signs out and forgets the remembered sign-in of ACCOUNT, or of every\n"
    "          remembered account, so later runs start signed out.\n"
    "accounts  lists the remembered accounts and the accounts signed in by another\n"
    "          Ferrovane program on this machine.\n"
    "\n"
    "The login server is LoginUrl in ~/.config/ferrovane/sso.conf or /etc/ferrovane/sso.conf.\n"
    "Exit status: 0 done, 4 no sign-in component, 5 the sign-in failed, 64 bad arguments,\n"
    "130 interrupted (Ctrl-C or SIGTERM at the prompt or during the sign-in).\n";

struct AccountOptions {
    std::string command;
    std::string account;
    bool remember = false;
    bool automatic = false;
    bool verbose = false;
};

std::optional<AccountOptions> ParseAccountOptions(int argc, char** argv) {
    AccountOptions options;
    options.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--remember" && options.command == "login") {
            options.remember = true;
        } else if (argument == "--auto" && options.command == "login") {
            options.automatic = true;
        } else if (argument == "--verbose") {
            options.verbose = true;
        } else if (!argument.empty() && argument[0] != '-' && options.account.empty() &&
                   options.command != "accounts") {
            options.account = argument;
        } else {
            std::fprintf(stderr, "ferrovane-cli: bad argument '%s'\n\n%s", argv[i], kAccountUsage);
            return std::nullopt;
        }
    }
    if (options.automatic && !options.remember) {
        std::fprintf(stderr, "ferrovane-cli: --auto needs --remember\n\n%s", kAccountUsage);
        return std::nullopt;
    }
    return options;
}

enum class ReadResult { Line, End, Interrupted };

// One line of standard input into `buffer` (without the line end); the
// terminal's echo is off while it is typed. A quit signal (`quitFd`
// readable) ends it at once, with the terminal given back as it was.
ReadResult ReadSecretLine(const char* prompt, std::array<unsigned char, kMaxSecretBytes>& buffer,
                          std::size_t& length, bool hidden, int quitFd) {
    const bool terminal = isatty(STDIN_FILENO) != 0;
    termios saved{};
    bool echoOff = false;
    if (terminal) {
        // Echo goes off before the prompt shows, so nothing typed after the
        // prompt is ever echoed or flushed away.
        if (hidden && tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            echoOff = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
        }
        std::fputs(prompt, stderr);
        std::fflush(stderr);
    }
    length = 0;
    bool gotAny = false;
    bool interrupted = false;
    unsigned char byte = 0;
    for (;;) {
        pollfd waiting[2] = {{STDIN_FILENO, POLLIN, 0}, {quitFd, POLLIN, 0}};
        if (poll(waiting, quitFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (quitFd >= 0 && (waiting[1].revents & POLLIN)) {
            interrupted = true;
            break;
        }
        if (read(STDIN_FILENO, &byte, 1) != 1) break;
        gotAny = true;
        if (byte == '\n') break;
        if (length < buffer.size()) buffer[length++] = byte;
    }
    if (length > 0 && buffer[length - 1] == '\r') --length;
    if (echoOff) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fputs("\n", stderr);
    }
    if (interrupted) return ReadResult::Interrupted;
    return gotAny ? ReadResult::Line : ReadResult::End;
}

// A quit signal arrived (the pipe stays readable for whoever looks next).
bool QuitRequested(int quitFd) {
    if (quitFd < 0) return false;
    pollfd waiting{quitFd, POLLIN, 0};
    return poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN);
}

std::string Describe(const SSO::CQUserInfo& user) {
    const std::string account = platform::WideToUtf8(user.account);
    const std::string nick = platform::WideToUtf8(user.nickName);
    return display::EscapeControls(nick.empty() || nick == account ? account
                                                                   : nick + " (" + account + ")");
}

// Collects the module events a sub-command waits for on the UI side.
class CResultCatcher : public CValidityMarker {
public:
    void OnEvent(const PayloadPtr& payload) { m_last[payload->id] = payload; }
    // Waits for event `id`, or until `giveUp` says none will come.
    PayloadPtr Wait(std::int32_t id, std::chrono::milliseconds timeout,
                    const std::function<bool()>& giveUp = {}) {
        platform::PumpMessagesUntil([&] { return m_last.count(id) > 0 || (giveUp && giveUp()); },
                                    timeout);
        auto it = m_last.find(id);
        return it == m_last.end() ? nullptr : it->second;
    }

private:
    std::map<std::int32_t, PayloadPtr> m_last;
};

// The login module alone, without the login at start: the sub-command says
// what happens.
class CSignInSession {
public:
    CSignInSession() {
        CRootParts parts;
        parts.modules[static_cast<std::size_t>(ModuleSlot::Login)] = [] {
            auto module = std::make_unique<CSSOModule>();
            module->SetLoginAtStart(false);
            return module;
        };
        m_window.Create(std::move(parts), [this](Tarsk::CBaseWnd& window) {
            for (auto id : {ev::kLoginResponse, ev::kLogoutResponse, ev::kLoginUiNotify})
                window.RegisterModuleHandler(id, &m_catcher, &CResultCatcher::OnEvent);
        });
    }
    ~CSignInSession() {
        m_window.Destroy();
        platform::ShutdownMessageWindows();
    }
    CSignInSession(const CSignInSession&) = delete;
    CSignInSession& operator=(const CSignInSession&) = delete;

    CSSOModule* Module() { return CZELCRoot::FindModule<CSSOModule>(kSsoModuleName); }
    CResultCatcher& Catcher() { return m_catcher; }

private:
    Tarsk::CBaseWnd m_window;
    CResultCatcher m_catcher;
};

std::optional<tagLoginAccountLists> AccountLists(CSignInSession& session) {
    CEventHub::Instance().Publish(MakeEvent<ev::kLoginAccountListUpdate>(tagLoginAccountLists{}));
    const auto payload = session.Catcher().Wait(ev::kLoginUiNotify, kListWait);
    const auto* lists = payload ? EventValue<ev::kLoginUiNotify>(payload) : nullptr;
    if (!lists) return std::nullopt;
    return *lists;
}

int RunLogin(CSignInSession& session, AccountOptions& options, int quitFd) {
    if (options.account.empty()) {
        std::array<unsigned char, kMaxSecretBytes> line{};
        std::size_t length = 0;
        const ReadResult read = isatty(STDIN_FILENO)
                                    ? ReadSecretLine("Account: ", line, length, false, quitFd)
                                    : ReadResult::End;
        if (read == ReadResult::Interrupted) return kExitInterrupted;
        if (read != ReadResult::Line || length == 0) {
            std::fprintf(stderr, "ferrovane-cli: no account given\n\n%s", kAccountUsage);
            return kExitUsage;
        }
        options.account.assign(reinterpret_cast<const char*>(line.data()), length);
    }
    std::array<unsigned char, kMaxSecretBytes> secret{};
    std::size_t length = 0;
    const ReadResult read = ReadSecretLine("Password: ", secret, length, true, quitFd);
    SSO::CQUserInfo user;
    user.accountValue = platform::Utf8ToWide(options.account);
    user.rememberPassword = options.remember;
    user.autoLogin = options.automatic;
    user.password = SecretBytes(secret.data(), length);
    explicit_bzero(secret.data(), secret.size());
    if (read == ReadResult::Interrupted) return kExitInterrupted;
    if (read != ReadResult::Line || length == 0) {
        std::fputs("ferrovane-cli: no password given\n", stderr);
        return kExitUsage;
    }
    auto request = MakeEvent<ev::kLoginRequest>(std::move(user));
    request->value1 = SSO::kLoginTypedPassword;
    CEventHub::Instance().Publish(request);

    CSSOModule& module = *session.Module();
    const auto payload = session.Catcher().Wait(ev::kLoginResponse, kLoginWait, [&module, quitFd] {
        return module.FailedStarts() > 0 || QuitRequested(quitFd);
    });
    if (!payload && QuitRequested(quitFd)) return kExitInterrupted;
    const auto* result = payload ? EventValue<ev::kLoginResponse>(payload) : nullptr;
    const std::string reason = session.Module()->LastLoginError();
    if (!result) {
        std::fprintf(stderr, "ferrovane-cli: sign-in failed: %s\n",
                     reason.empty() ? "no answer from the sign-in component" : reason.c_str());
        return kExitSignInFailed;
    }
    if (payload->code != 0) {
        std::fprintf(stderr, "ferrovane-cli: sign-in failed: %s (code %d)\n",
                     reason.empty() ? "refused" : reason.c_str(), payload->code);
        return kExitSignInFailed;
    }
    std::printf("signed in as %s\n", Describe(result->user).c_str());
    if (!reason.empty()) std::fprintf(stderr, "ferrovane-cli: warning: %s\n", reason.c_str());
    if (options.remember && reason.empty())
        std::printf(options.automatic ? "remembered; later runs sign in by themselves\n"
                                      : "remembered\n");
    return 0;
}

int RunLogout(CSignInSession& session, const AccountOptions& options) {
    CEventHub::Instance().Publish(MakeEvent<ev::kLogoutRequest>());
    session.Catcher().Wait(ev::kLogoutResponse, kListWait);
    std::vector<std::wstring> forget;
    if (!options.account.empty()) {
        forget.push_back(platform::Utf8ToWide(options.account));
    } else if (auto lists = AccountLists(session)) {
        for (const auto& user : lists->stored) forget.push_back(user.accountValue);
    }
    int status = 0;
    for (const auto& account : forget) {
        std::string reason;
        if (session.Module()->ForgetAccount(account, reason)) {
            std::printf("forgot the remembered sign-in of %s\n",
                        display::EscapeControls(platform::WideToUtf8(account)).c_str());
        } else {
            std::fprintf(stderr, "ferrovane-cli: cannot forget %s: %s\n",
                         platform::WideToUtf8(account).c_str(), reason.c_str());
            status = kExitSignInFailed;
        }
    }
    std::printf("signed out\n");
    return status;
}

int RunAccounts(CSignInSession& session) {
    const auto lists = AccountLists(session);
    if (!lists) {
        std::fputs("ferrovane-cli: the sign-in component did not answer\n", stderr);
        return kExitNoComponent;
    }
    const std::string note = session.Module()->ComponentMessage();
    if (!note.empty()) std::fprintf(stderr, "ferrovane-cli: warning: %s\n", note.c_str());
    std::printf("remembered accounts:%s\n", lists->stored.empty() ? " none" : "");
    for (const auto& user : lists->stored) {
        std::string marks;
        if (user.rememberPassword) marks += ", saved sign-in";
        if (user.autoLogin) marks += ", signs in by itself";
        std::printf("  %s %s%s\n",
                    display::EscapeControls(platform::WideToUtf8(user.accountValue)).c_str(),
                    Describe(user).c_str(), marks.c_str());
    }
    std::printf("signed in elsewhere on this machine:%s\n",
                lists->signedInElsewhere.empty() ? " none" : "");
    for (const auto& user : lists->signedInElsewhere)
        std::printf("  %s %s\n",
                    display::EscapeControls(platform::WideToUtf8(user.accountValue)).c_str(),
                    Describe(user).c_str());
    return 0;
}

// The UI side of a normal run: who is signed in, on the main controller.
class CSignInWatcher : public CValidityMarker {
public:
    CSignInWatcher(Tarsk::CBaseWnd& window, CCliMainController& controller)
        : m_controller(controller) {
        window.RegisterModuleHandler(ev::kLoginResponse, this, &CSignInWatcher::OnLogin);
        window.RegisterModuleHandler(ev::kLogoutResponse, this, &CSignInWatcher::OnLogout);
    }
    void OnLogin(const PayloadPtr& payload) {
        const auto* result = EventValue<ev::kLoginResponse>(payload);
        if (!result) return;
        if (payload->code == 0) {
            m_controller.ShowSignedIn(Describe(result->user));
        } else {
            platform::OutputDebugString("automatic sign-in failed, code " +
                                        std::to_string(payload->code));
        }
    }
    void OnLogout(const PayloadPtr& payload) {
        if (payload->code == 0) m_controller.ShowSignedIn({});
    }

private:
    CCliMainController& m_controller;
};

}  // namespace

std::optional<int> RunAccountCommand(int argc, char** argv, int quitFd) {
    if (argc < 2) return std::nullopt;
    const std::string command = argv[1];
    if (command != "login" && command != "logout" && command != "accounts") return std::nullopt;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kAccountUsage, stdout);
            return 0;
        }
    }
    auto options = ParseAccountOptions(argc, argv);
    if (!options) return kExitUsage;
    platform::SetDebugOutputEnabled(options->verbose);
    platform::AttachUiThread();
    CSignInSession session;
    std::string reason;
    if (!session.Module() || !session.Module()->ComponentReady(reason)) {
        std::fprintf(stderr, "ferrovane-cli: %s\n", reason.c_str());
        return kExitNoComponent;
    }
    if (command == "login") return RunLogin(session, *options, quitFd);
    if (command == "logout") return RunLogout(session, *options);
    return RunAccounts(session);
}

std::shared_ptr<void> WatchSignIn(Tarsk::CBaseWnd& baseWindow, CCliMainController& controller) {
    return std::make_shared<CSignInWatcher>(baseWindow, controller);
}

}  // namespace ferrovane::cli
