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
#include "login/SignInFacade.h"
#include "model/UserInfo.h"
#include "platform/DebugOutput.h"
#include "platform/MessageWindow.h"
#include "platform/TextConversion.h"
#include "platform/Translation.h"
#include "ui/cli/CliMainController.h"
#include "ui/common/DisplayText.h"
#include "ui/common/ErrorTexts.h"

namespace ferrovane::cli {
namespace {

constexpr int kExitUsage = 64;
constexpr int kExitInterrupted = 130;
constexpr int kExitNoComponent = 4;
// Longer than the component's HTTP time-out plus the flag query's waits.
constexpr auto kLoginWait = std::chrono::seconds(45);
constexpr auto kListWait = std::chrono::seconds(15);
constexpr std::size_t kMaxSecretBytes = 512;

// The help, in the run's language (platform::Tr).
constexpr const char* kAccountUsage =
    N_("用法：ferrovane-cli login [账号] [--remember] [--auto] [--verbose]\n"
       "      ferrovane-cli logout [账号] [--verbose]\n"
       "      ferrovane-cli accounts [--verbose]\n"
       "\n"
       "login     用账号登录（在终端上没有给出账号时会询问）。在终端上输入密码时不回显，\n"
       "          否则从标准输入的第一行读取。--remember 在\n"
       "          ~/.local/share/ferrovane/sso/accounts 中保存登录凭证（从不保存密码）；\n"
       "          --auto（与 --remember 一起）在每次正常运行时自动登录。\n"
       "logout    注销并忘记这个账号（或所有已记住的账号）的登录，以后的运行不再登录。\n"
       "accounts  列出已记住的账号，以及本机上其他 Ferrovane 程序已登录的账号。\n"
       "\n"
       "登录服务器是 ~/.config/ferrovane/sso.conf 或 /etc/ferrovane/sso.conf 中的 LoginUrl。\n"
       "退出码：0 完成，4 没有登录组件，5 登录失败，64 参数错误，\n"
       "130 被中断（在提示时或登录过程中按 Ctrl-C 或收到 SIGTERM）。\n");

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
            std::fprintf(stderr, "%s\n\n%s",
                         platform::TrFormat("ferrovane-cli：无效的参数“%s”", argv[i]).c_str(),
                         platform::Tr(kAccountUsage));
            return std::nullopt;
        }
    }
    if (options.automatic && !options.remember) {
        std::fprintf(stderr, "%s\n\n%s",
                     platform::Tr("ferrovane-cli：--auto 需要与 --remember 一起使用"),
                     platform::Tr(kAccountUsage));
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
        const ReadResult read = isatty(STDIN_FILENO) ? ReadSecretLine(platform::Tr("账号："), line,
                                                                      length, false, quitFd)
                                                     : ReadResult::End;
        if (read == ReadResult::Interrupted) return kExitInterrupted;
        if (read != ReadResult::Line || length == 0) {
            std::fprintf(stderr, "%s\n\n%s", platform::Tr("ferrovane-cli：没有给出账号"),
                         platform::Tr(kAccountUsage));
            return kExitUsage;
        }
        options.account.assign(reinterpret_cast<const char*>(line.data()), length);
    }
    std::array<unsigned char, kMaxSecretBytes> secret{};
    std::size_t length = 0;
    const ReadResult read = ReadSecretLine(platform::Tr("密码："), secret, length, true, quitFd);
    SSO::CQUserInfo user;
    user.accountValue = platform::Utf8ToWide(options.account);
    user.rememberPassword = options.remember;
    user.autoLogin = options.automatic;
    user.password = SecretBytes(secret.data(), length);
    explicit_bzero(secret.data(), secret.size());
    if (read == ReadResult::Interrupted) return kExitInterrupted;
    if (read != ReadResult::Line || length == 0) {
        std::fputs(platform::Tr("ferrovane-cli：没有给出密码\n"), stderr);
        return kExitUsage;
    }
    auto request = MakeEvent<ev::kLoginRequest>(std::move(user));
    request->value1 = SSO::kLoginTypedPassword;
    CEventHub::Instance().Publish(request);

    auto payload = session.Catcher().Wait(ev::kLoginResponse, kLoginWait, [quitFd] {
        return SignInFailedStarts() > 0 || QuitRequested(quitFd);
    });
    if (!payload && QuitRequested(quitFd)) return kExitInterrupted;
    // A login the component would not start is answered right after it is
    // counted: the answer's code says why.
    if (!payload && SignInFailedStarts() > 0)
        payload = session.Catcher().Wait(ev::kLoginResponse, std::chrono::seconds(2));
    const auto* result = payload ? EventValue<ev::kLoginResponse>(payload) : nullptr;
    // The component's own words (curl's, the server's) are for the debug output.
    const std::string reason = SignInLastError();
    if (!reason.empty()) platform::OutputDebugString("sign-in component: " + reason);
    if (!result) {
        std::fprintf(stderr, "%s\n", platform::Tr("ferrovane-cli：登录失败：登录组件没有回答"));
        return kExitSignInFailed;
    }
    if (payload->code != 0) {
        std::fprintf(
            stderr, "%s\n",
            platform::TrFormat("ferrovane-cli：登录失败：%s（错误码 %d）",
                               display::SignInFailureText(payload->code).c_str(), payload->code)
                .c_str());
        return kExitSignInFailed;
    }
    std::printf("%s\n", platform::TrFormat("已登录：%s", Describe(result->user).c_str()).c_str());
    if (!reason.empty())
        std::fprintf(
            stderr, "%s\n",
            platform::Tr(
                "ferrovane-cli：警告：已登录，但这次登录没有被记住（--verbose 显示原因）"));
    if (options.remember && reason.empty())
        std::printf("%s\n", options.automatic ? platform::Tr("已记住；以后的运行会自动登录")
                                              : platform::Tr("已记住"));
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
        if (SignInForget(account, reason)) {
            std::printf("%s\n", platform::TrFormat(
                                    "已忘记 %s 的已记住登录",
                                    display::EscapeControls(platform::WideToUtf8(account)).c_str())
                                    .c_str());
        } else {
            platform::OutputDebugString("sign-in component: " + reason);
            std::fprintf(
                stderr, "%s\n",
                platform::TrFormat("ferrovane-cli：无法忘记 %s 的登录（--verbose 显示原因）",
                                   display::EscapeControls(platform::WideToUtf8(account)).c_str())
                    .c_str());
            status = kExitSignInFailed;
        }
    }
    std::printf("%s\n", platform::Tr("已注销"));
    return status;
}

int RunAccounts(CSignInSession& session) {
    const auto lists = AccountLists(session);
    if (!lists) {
        std::fputs(platform::Tr("ferrovane-cli：登录组件没有回答\n"), stderr);
        return kExitNoComponent;
    }
    const std::string note = SignInComponentMessage();
    if (!note.empty()) {
        // The component's own words (which file, what to do) with --verbose.
        platform::OutputDebugString("sign-in component: " + note);
        std::fprintf(
            stderr, "%s\n",
            platform::Tr(
                "ferrovane-cli：警告：已记住的账号无法使用，已忽略（--verbose 显示原因）"));
    }
    std::printf("%s\n", platform::TrFormat("已记住的账号：%s",
                                           lists->stored.empty() ? platform::Tr("无") : "")
                            .c_str());
    for (const auto& user : lists->stored) {
        std::string marks;
        if (user.rememberPassword) marks += platform::Tr("，已保存登录");
        if (user.autoLogin) marks += platform::Tr("，自动登录");
        std::printf("  %s %s%s\n",
                    display::EscapeControls(platform::WideToUtf8(user.accountValue)).c_str(),
                    Describe(user).c_str(), marks.c_str());
    }
    std::printf("%s\n",
                platform::TrFormat("本机上其他程序已登录的账号：%s",
                                   lists->signedInElsewhere.empty() ? platform::Tr("无") : "")
                    .c_str());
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
            std::fputs(platform::Tr(kAccountUsage), stdout);
            return 0;
        }
    }
    auto options = ParseAccountOptions(argc, argv);
    if (!options) return kExitUsage;
    platform::SetDebugOutputEnabled(options->verbose);
    platform::AttachUiThread();
    CSignInSession session;
    std::string reason;
    if (!SignInComponentReady(reason)) {
        platform::OutputDebugString("sign-in component: " + reason);
        std::fprintf(stderr, "%s\n",
                     SignInComponentFound()
                         ? platform::Tr("ferrovane-cli：登录组件无法初始化")
                         : platform::Tr("ferrovane-cli：没有找到登录组件（程序旁的 "
                                        "libVantorSSO.so，或 sso.conf 中的 Library）"));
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
