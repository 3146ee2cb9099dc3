#include "config/FileDigest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <vector>

#include "config/DigestText.h"

namespace ferrovane {
namespace {

constexpr std::size_t kReadBlock = 1 << 20;

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::optional<Md5Bytes> Md5BytesOfDescriptor(int fd, const DigestRead& how) {
    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
    std::vector<unsigned char> buffer(kReadBlock);
    for (off_t offset = 0;;) {
        if (how.stop && how.stop->load(std::memory_order_relaxed)) return std::nullopt;
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
        if (how.dropBehind) ::posix_fadvise(fd, offset, got, POSIX_FADV_DONTNEED);
        if (how.hashed) *how.hashed += static_cast<std::uint64_t>(got);
        offset += got;
    }
    Md5Bytes md5{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), md5.data(), &length) != 1 || length != md5.size())
        return std::nullopt;
    return md5;
}

std::optional<std::string> Md5OfDescriptor(int fd, const DigestRead& how) {
    const auto md5 = Md5BytesOfDescriptor(fd, how);
    if (!md5) return std::nullopt;
    return HexOfDigest(md5->data(), static_cast<unsigned int>(md5->size()));
}

bool IsMd5Hex(std::string_view text) {
    return text.size() == kMd5HexDigits && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

std::string LowerHex(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

}  // namespace ferrovane
