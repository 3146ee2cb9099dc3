#include "config/InstallerTrust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <utility>

#include "config/FileDigest.h"

namespace ferrovane {
namespace {

constexpr std::string_view kHttpsScheme = "https://";
}  // namespace

const tagConfigTask* InstallerTaskOf(const std::vector<tagConfigTask>& tasks) {
    const auto installer = std::find_if(tasks.rbegin(), tasks.rend(), [](const tagConfigTask& t) {
        return t.file_type == kInstallerFileType;
    });
    if (installer != tasks.rend()) return &*installer;
    return tasks.empty() ? nullptr : &tasks.back();
}

bool IsVerifiedHttpsUrl(std::string_view url) {
    return url.size() > kHttpsScheme.size() &&
           LowerHex(url.substr(0, kHttpsScheme.size())) == kHttpsScheme;
}

bool TakesDigestAtCompletion(const tagConfigTask& installer) {
    return installer.md5.empty() && IsVerifiedHttpsUrl(installer.url);
}

std::string KeptDigestText(const KeptInstallerDigest& kept) { return kept.md5 + " " + kept.url; }

KeptInstallerDigest KeptDigestFromText(std::string_view text) {
    if (text.size() <= kMd5HexDigits + 1 || text[kMd5HexDigits] != ' ') return {};
    const std::string_view md5 = text.substr(0, kMd5HexDigits);
    if (!IsMd5Hex(md5)) return {};
    return {std::string(text.substr(kMd5HexDigits + 1)), LowerHex(md5)};
}

ExpectedDigest ExpectedInstallerDigest(const tagConfigTask& installer,
                                       const KeptInstallerDigest& kept) {
    if (!installer.md5.empty()) return {LowerHex(installer.md5), InstallerStartResult::Started};
    if (!IsVerifiedHttpsUrl(installer.url))
        return {{}, InstallerStartResult::NoDigestOverPlainHttp};
    if (kept.md5.empty() || kept.url != installer.url)
        return {{}, InstallerStartResult::DigestNotKept};
    return {kept.md5, InstallerStartResult::Started};
}

namespace {

// The regular file at `path`, opened without following a link at its name
// (O_NONBLOCK: a FIFO planted there does not hold the open).
CFileDescriptor OpenRegularFile(const std::string& path) {
    CFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return fd;
}

}  // namespace

InstallerStartResult OpenVerifiedInstaller(const std::string& path, const std::string& expectedMd5,
                                           CFileDescriptor& opened) {
    CFileDescriptor fd = OpenRegularFile(path);
    if (!fd.Valid()) return InstallerStartResult::NotARegularFile;
    const auto md5 = Md5OfDescriptor(fd.Get());
    if (!md5) return InstallerStartResult::NotARegularFile;
    if (*md5 != LowerHex(expectedMd5)) return InstallerStartResult::DigestMismatch;
    opened = std::move(fd);
    return InstallerStartResult::Started;
}

std::optional<std::string> Md5OfRegularFile(const std::string& path) {
    const CFileDescriptor fd = OpenRegularFile(path);
    if (!fd.Valid()) return std::nullopt;
    return Md5OfDescriptor(fd.Get());
}

}  // namespace ferrovane
