#include "config/LanGame.h"

#include <openssl/evp.h>

#include <cctype>

#include "config/DigestText.h"

namespace ferrovane {

std::string LanListDigest(const std::vector<tagConfigTask>& list) {
    std::string text;
    for (const auto& entry : list) {
        std::string md5 = entry.md5;
        for (char& c : md5) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Tabs and line ends cannot appear in a save name the list accepts.
        text += entry.save_name + '\t' + std::to_string(entry.file_size) + '\t' + md5 + '\n';
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1 ||
        length < 16)
        return {};
    return HexOfDigest(digest, 16);
}

}  // namespace ferrovane
