#include "config/InstallerTrust.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <utility>

#include "config/DigestText.h"

namespace ferrovane {
namespace {

constexpr std::string_view kHttpsScheme = "https://";
constexpr std::size_t kMd5Digits = 32;
constexpr std::size_t kReadBlock = 1 << 20;

bool IsMd5Hex(std::string_view text) {
    return text.size() == kMd5Digits && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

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
           Lower(url.substr(0, kHttpsScheme.size())) == kHttpsScheme;
}

bool TakesDigestAtCompletion(const tagConfigTask& installer) {
    return installer.md5.empty() && IsVerifiedHttpsUrl(installer.url);
}

std::string KeptDigestText(const KeptInstallerDigest& kept) { return kept.md5 + " " + kept.url; }

KeptInstallerDigest KeptDigestFromText(std::string_view text) {
    if (text.size() <= kMd5Digits + 1 || text[kMd5Digits] != ' ') return {};
    const std::string_view md5 = text.substr(0, kMd5Digits);
    if (!IsMd5Hex(md5)) return {};
    return {std::string(text.substr(kMd5Digits + 1)), Lower(md5)};
}

ExpectedDigest ExpectedInstallerDigest(const tagConfigTask& installer,
                                       const KeptInstallerDigest& kept) {
    if (!installer.md5.empty()) return {Lower(installer.md5), InstallerStartResult::Started};
    if (!IsVerifiedHttpsUrl(installer.url))
        return {{}, InstallerStartResult::NoDigestOverPlainHttp};
    if (kept.md5.empty() || kept.url != installer.url)
        return {{}, InstallerStartResult::DigestNotKept};
    return {kept.md5, InstallerStartResult::Started};
}

std::optional<std::string> Md5OfDescriptor(int fd) {
    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
    std::vector<unsigned char> buffer(kReadBlock);
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
        offset += got;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    return HexOfDigest(digest, length);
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
    if (*md5 != Lower(expectedMd5)) return InstallerStartResult::DigestMismatch;
    opened = std::move(fd);
    return InstallerStartResult::Started;
}

std::optional<std::string> Md5OfRegularFile(const std::string& path) {
    const CFileDescriptor fd = OpenRegularFile(path);
    if (!fd.Valid()) return std::nullopt;
    return Md5OfDescriptor(fd.Get());
}

}  // namespace ferrovane
