// A file system failure in the player's words: what an errno value means
// for a file or folder ("没有写入权限", "磁盘空间不足", …), in the run's
// language. The system's own text (strerror) is for the log only.
#pragma once

#include <string>

namespace ferrovane {

// An errno value it does not know gives its number.
std::string FileSystemErrorText(int error);

// Why nothing can be created in `folder`, as an errno value (0 when it can):
// ENOENT, ENOTDIR, EACCES (the effective ids and capabilities decide, as the
// kernel will at the creation), EROFS, ENAMETOOLONG.
int FolderWriteError(const std::string& folder);

}  // namespace ferrovane
