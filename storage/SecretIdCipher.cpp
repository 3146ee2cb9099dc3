#include "storage/SecretIdCipher.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <vector>

#include "storage/NumberText.h"

namespace ferrovane {
namespace {

constexpr std::size_t kBlockBytes = 16;
// A secret id is a 32-bit number: one block holds it, a few allow for padding.
constexpr std::size_t kMaxHexChars = 8 * kBlockBytes * 2;

constexpr std::array<unsigned char, 32> kSecretKey = {
    0x5A, 0x45, 0x4C, 0x32, 0x30, 0x31, 0x36, 0x9C, 0x17, 0xE2, 0x4B, 0x88, 0x03, 0xD1, 0x6F, 0x2A,
    0xB4, 0x71, 0x0E, 0xC9, 0x52, 0x3D, 0xA6, 0xF0, 0x19, 0x84, 0x6B, 0xE7, 0x2C, 0x95, 0x40, 0x1D};

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// ECB without padding: every 16-byte block on its own.
bool RunBlocks(bool encrypt, const std::vector<unsigned char>& input,
               std::vector<unsigned char>& output) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    if (!context) return false;
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_ecb(), nullptr, kSecretKey.data(), nullptr,
                          encrypt ? 1 : 0) != 1)
        return false;
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    output.assign(input.size() + kBlockBytes, 0);
    int written = 0;
    int tail = 0;
    if (EVP_CipherUpdate(context.get(), output.data(), &written, input.data(),
                         static_cast<int>(input.size())) != 1)
        return false;
    if (EVP_CipherFinal_ex(context.get(), output.data() + written, &tail) != 1) return false;
    output.resize(static_cast<std::size_t>(written + tail));
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace

std::optional<int> DecipherSecretId(std::string_view hexText) {
    if (hexText.empty() || hexText.size() % 2 != 0 || hexText.size() > kMaxHexChars)
        return std::nullopt;
    std::vector<unsigned char> cipher;
    for (std::size_t i = 0; i < hexText.size(); i += 2) {
        cipher.push_back(
            static_cast<unsigned char>(HexDigit(hexText[i]) * 16 + HexDigit(hexText[i + 1])));
    }
    if (cipher.size() % kBlockBytes != 0) return std::nullopt;
    std::vector<unsigned char> plain;
    if (!RunBlocks(false, cipher, plain)) return std::nullopt;
    while (!plain.empty() && plain.back() == 0) plain.pop_back();
    std::int32_t value = 0;
    if (!ParseInt32(std::string(plain.begin(), plain.end()), value)) return std::nullopt;
    return value;
}

std::string EncipherSecretId(int secretId) {
    const std::string digits = std::to_string(secretId);
    std::vector<unsigned char> plain(digits.begin(), digits.end());
    plain.resize((plain.size() / kBlockBytes + 1) * kBlockBytes, 0);
    std::vector<unsigned char> cipher;
    if (!RunBlocks(true, plain, cipher)) return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char byte : cipher) {
        hex.push_back(kHex[byte >> 4]);
        hex.push_back(kHex[byte & 0x0F]);
    }
    return hex;
}

}  // namespace ferrovane
