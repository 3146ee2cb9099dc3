// The account-number server's cipher: AES-128-CBC with a fixed IV and the
// first 16 bytes of a fixed key text. The padding is the program's own: for
// a packed length L with r = L mod 16, the last r bytes go into a final
// group of 16 bytes (r <= 10) or 32 (r > 10) that ends in zeros, "kvx2m" and
// the number of bytes added; the chaining runs on across that group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ferrovane::login {

inline constexpr char kCipherKeyText[] = "pqr781##@@!!$#0bcdeghimnoprstu492kl";
inline constexpr char kPadTrailer[] = "kvx2m";

// Decipher errors.
inline constexpr int kCipherBadLength = -1;  // not a non-zero multiple of 16
inline constexpr int kCipherNoTrailer = -2;  // the last group lacks "kvx2m" and a sane count
inline constexpr int kCipherLibrary = -3;    // the cipher library refused

// 0 on success, else a negative code.
int EncryptFrameBody(const std::uint8_t* plain, std::size_t size, std::vector<std::uint8_t>& out);
int DecryptFrameBody(const std::uint8_t* cipher, std::size_t size, std::vector<std::uint8_t>& out);

}  // namespace ferrovane::login
