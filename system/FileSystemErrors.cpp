#include "system/FileSystemErrors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Translation.h"

namespace ferrovane {
namespace {

struct ErrorText {
    int error;
    const char* text;
};

constexpr ErrorText kFileSystemErrors[] = {
    {EACCES, N_("没有写入权限")}, {EPERM, N_("没有写入权限")},  {EROFS, N_("文件系统是只读的")},
    {ENOSPC, N_("磁盘空间不足")}, {EDQUOT, N_("磁盘空间不足")}, {ENOENT, N_("路径不存在")},
    {ENOTDIR, N_("不是文件夹")},  {EEXIST, N_("不是文件夹")},   {ENAMETOOLONG, N_("路径太长")},
    {EIO, N_("磁盘读写错误")},
};

}  // namespace

std::string FileSystemErrorText(int error) {
    for (const auto& known : kFileSystemErrors) {
        if (known.error == error) return platform::Tr(known.text);
    }
    return platform::TrFormat("无法访问（错误 %d）", error);
}

int FolderWriteError(const std::string& folder) {
    if (folder.empty()) return ENOENT;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return errno;
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

}  // namespace ferrovane
