// A digest as the file lists write it: lower-case hex, two digits a byte.
// A leaf of config/: the check of the files, the move and the installer's
// check all say their MD5 this way.
#pragma once

#include <string>

namespace ferrovane {

inline std::string HexOfDigest(const unsigned char* digest, unsigned int length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(std::size_t{length} * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

}  // namespace ferrovane
