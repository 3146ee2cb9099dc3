#include "ui/common/ErrorTexts.h"

#include <cerrno>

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
};

constexpr ErrorText kFileSystemErrors[] = {
    {EACCES, N_("没有写入权限")}, {EPERM, N_("没有写入权限")},  {EROFS, N_("文件系统是只读的")},
    {ENOSPC, N_("磁盘空间不足")}, {EDQUOT, N_("磁盘空间不足")}, {ENOENT, N_("路径不存在")},
    {ENOTDIR, N_("不是文件夹")},  {EEXIST, N_("不是文件夹")},   {ENAMETOOLONG, N_("路径太长")},
    {EIO, N_("磁盘读写错误")},
};

}  // namespace

std::string SignInFailureText(int code) {
    for (const auto& failure : kSignInFailures) {
        if (failure.code == code) return platform::Tr(failure.text);
    }
    return platform::Tr("登录失败");
}

std::string FileSystemErrorText(int error) {
    for (const auto& known : kFileSystemErrors) {
        if (known.code == error) return platform::Tr(known.text);
    }
    return platform::TrFormat("无法访问（错误 %d）", error);
}

}  // namespace ferrovane::display
