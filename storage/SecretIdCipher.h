// "secret_id" is stored in conf.db as hexadecimal text of AES-256 blocks,
// each block enciphered on its own under a key built into the program; the
// plain text is the decimal number padded with zero bytes to whole blocks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ferrovane {

// The number, or nothing when the text is of odd length, not whole blocks,
// too long, or does not decipher to a decimal number. A non-hex digit counts
// as 0, as the stored form has always been read.
std::optional<int> DecipherSecretId(std::string_view hexText);

// The stored form of `secretId` (upper-case hex), as the packaging tool writes it.
std::string EncipherSecretId(int secretId);

}  // namespace ferrovane
