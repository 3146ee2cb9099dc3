// A second program of the same user: signs in through the real component
// (sso_session_holder ACCOUNT PASSWORD), prints "signed-in <code>" and stays
// signed in until its standard input closes.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "login/SSOManager.h"
#include "platform/TextConversion.h"

int main(int argc, char** argv) {
    if (argc != 3) return 64;
    ferrovane::SSO::SSOManager manager;
    if (!manager.CreateAndInitialize()) return 3;
    std::mutex lock;
    std::condition_variable done;
    int result = 1000;
    manager.SetCallback([&](int code) {
        std::lock_guard guard(lock);
        result = code;
        done.notify_all();
    });
    ferrovane::SSO::CQUserInfo user;
    user.accountValue = platform::Utf8ToWide(argv[1]);
    user.password = ferrovane::SecretBytes(reinterpret_cast<const unsigned char*>(argv[2]),
                                           std::strlen(argv[2]));
    if (!manager.Login(user, ferrovane::SSO::kLoginTypedPassword)) return 4;
    {
        std::unique_lock waiting(lock);
        done.wait(waiting, [&] { return result != 1000; });
    }
    std::printf("signed-in %d\n", result);
    std::fflush(stdout);
    char byte = 0;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}
