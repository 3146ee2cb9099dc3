#include "login/FlagCipher.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace ferrovane::login {
namespace {

// The fixed initialisation vector the server shares with the program.
constexpr std::uint8_t kIv[16] = {0x5a, 0x76, 0x6e, 0x75, 0x6d, 0x2d, 0x63, 0x64,
                                  0x63, 0x2d, 0x69, 0x76, 0x30, 0x30, 0x31, 0x36};
constexpr std::size_t kBlock = 16;
constexpr std::size_t kTrailerBytes = 6;  // "kvx2m" + the count

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

int Run(bool encrypt, const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& out) {
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const auto* key = reinterpret_cast<const unsigned char*>(kCipherKeyText);
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key, kIv, encrypt ? 1 : 0) !=
            1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        return kCipherLibrary;
    out.assign(size + kBlock, 0);
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(context.get(), out.data(), &written, in, static_cast<int>(size)) != 1 ||
        EVP_CipherFinal_ex(context.get(), out.data() + written, &last) != 1)
        return kCipherLibrary;
    out.resize(static_cast<std::size_t>(written + last));
    return 0;
}

}  // namespace

int EncryptFrameBody(const std::uint8_t* plain, std::size_t size, std::vector<std::uint8_t>& out) {
    const std::size_t rest = size % kBlock;
    const std::size_t group = rest <= kBlock - kTrailerBytes ? kBlock : 2 * kBlock;
    std::vector<std::uint8_t> padded(plain, plain + size);
    padded.resize(size - rest + group, 0);
    std::memcpy(padded.data() + padded.size() - kTrailerBytes, kPadTrailer, 5);
    padded.back() = static_cast<std::uint8_t>(group - rest);
    return Run(true, padded.data(), padded.size(), out);
}

int DecryptFrameBody(const std::uint8_t* cipher, std::size_t size, std::vector<std::uint8_t>& out) {
    if (size == 0 || size % kBlock != 0) return kCipherBadLength;
    if (const int error = Run(false, cipher, size, out); error != 0) return error;
    const std::size_t added = out.back();
    if (out.size() < kTrailerBytes ||
        std::memcmp(out.data() + out.size() - kTrailerBytes, kPadTrailer, 5) != 0 ||
        added < kTrailerBytes || added > 2 * kBlock || added > out.size())
        return kCipherNoTrailer;
    out.resize(out.size() - added);
    return 0;
}

}  // namespace ferrovane::login
