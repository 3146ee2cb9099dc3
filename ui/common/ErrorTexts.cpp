#include "ui/common/ErrorTexts.h"

#include "platform/Translation.h"
#include "vsso/VantorSSO.h"

namespace ferrovane::display {
namespace {

struct ErrorText {
    int code;
    const char* text;
};

constexpr ErrorText kSignInFailures[] = {
    {VSSO_WRONG_PASSWORD, N_("账号或密码错误")},
    {VSSO_UNKNOWN_ACCOUNT, N_("账号或密码错误")},
    {VSSO_NETWORK_FAILURE, N_("无法连接登录服务器，请检查网络连接")},
    {VSSO_BAD_REPLY, N_("登录服务器的回复无法识别，请稍后再试")},
    {VSSO_ACCOUNT_LOCKED, N_("这个账号暂时不能登录，请稍后再试")},
    {VSSO_NO_SAVED_LOGIN, N_("没有可用的已保存登录，请输入密码登录")},
    {VSSO_STORE_REFUSED, N_("已保存的账号文件无法使用（它必须只能由你自己读写）")},
    {VSSO_NOT_READY, N_("没有设置登录服务器（sso.conf 中的 LoginUrl）")},
    {VSSO_BUSY, N_("另一个登录正在进行，请稍后再试")},
    {VSSO_INSECURE_ENDPOINT,
     N_("登录服务器不使用加密连接（sso.conf 中的 LoginUrl）：为保护密码，没有登录")},
};

}  // namespace

std::string SignInFailureText(int code) {
    for (const auto& failure : kSignInFailures) {
        if (failure.code == code) return platform::Tr(failure.text);
    }
    return platform::Tr("登录失败");
}

}  // namespace ferrovane::display
