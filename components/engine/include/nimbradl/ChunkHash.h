// The hash of one chunk of a file as its chunk index lists it ("F.chunks",
// docs/UPDATES.md): SHA-256 of the chunk's bytes, its first 16 bytes. The
// engine checks a helper's bytes with it (SetTaskChunks), the configuration
// module makes and reads indexes with it: one hash for both.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nimbradl {

inline constexpr std::size_t kChunkHashSize = 16;
using ChunkDigest = std::array<std::uint8_t, kChunkHashSize>;

// SHA-256 fetched from the provider once for the process: a digest named
// by EVP_sha256() is looked up again on every init, which costs as much as
// hashing a small chunk.
inline const EVP_MD* ChunkHashDigest() {
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
}

// Hashes one chunk after another: feed a chunk's bytes in pieces of any
// size, then Finish gives its hash and starts the next.
class ChunkHasher {
public:
    ChunkHasher() : m_context(EVP_MD_CTX_new()) { Begin(); }
    ~ChunkHasher() { EVP_MD_CTX_free(m_context); }
    ChunkHasher(const ChunkHasher&) = delete;
    ChunkHasher& operator=(const ChunkHasher&) = delete;

    void Update(const void* data, std::size_t size) { EVP_DigestUpdate(m_context, data, size); }
    ChunkDigest Finish() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context, digest, &length);
        ChunkDigest hash{};
        std::memcpy(hash.data(), digest, hash.size());
        Begin();
        return hash;
    }

private:
    void Begin() { EVP_DigestInit_ex2(m_context, ChunkHashDigest(), nullptr); }

    EVP_MD_CTX* m_context;
};

}  // namespace nimbradl
