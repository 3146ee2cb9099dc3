// Bytes that are zeroed before their memory is given back: passwords and
// the request body that carries one.
#pragma once

#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace vsso {

// Append always writes a zero byte after the m_used bytes, so m_bytes holds at least m_used + 1
// bytes whenever it is not empty, and CString can hand out the data as C text.
class SecureBuffer {
public:
    SecureBuffer() = default;
    explicit SecureBuffer(const std::string& text) {
        Append(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    SecureBuffer(const SecureBuffer&) = delete;
    SecureBuffer& operator=(const SecureBuffer&) = delete;
    // The source is cleared and its count reset, so its destructor has nothing left to wipe and
    // the storage it had is zeroed only once, here.
    SecureBuffer(SecureBuffer&& other) noexcept
        : m_bytes(std::move(other.m_bytes)), m_used(other.m_used) {
        other.m_bytes.clear();
        other.m_used = 0;
    }
    SecureBuffer& operator=(SecureBuffer&& other) noexcept {
        if (this != &other) {
            // The bytes held now are zeroed before the other buffer's storage replaces them.
            Wipe();
            m_bytes = std::move(other.m_bytes);
            m_used = other.m_used;
            other.m_bytes.clear();
            other.m_used = 0;
        }
        return *this;
    }
    ~SecureBuffer() { Wipe(); }

    // Grows without leaving an unwiped copy behind.
    void Append(const unsigned char* data, std::size_t size) {
        const std::size_t used = Size();
        // The + 1 leaves room for the terminating zero. With 10 bytes used and 5 appended, 16 are
        // needed, and a new vector of max(64, 32) = 64 bytes is made.
        if (used + size + 1 > m_bytes.size()) {
            std::vector<unsigned char> bigger(std::max<std::size_t>(64, (used + size + 1) * 2));
            if (used)
                std::copy(m_bytes.begin(), m_bytes.begin() + static_cast<long>(used),
                          bigger.begin());
            // The old storage is zeroed only after its bytes are copied out, and before the bigger
            // vector takes its place.
            Wipe();
            m_bytes.swap(bigger);
        }
        std::copy(data, data + size, m_bytes.begin() + static_cast<long>(used));
        m_used = used + size;
        m_bytes[m_used] = 0;
    }
    void Wipe() noexcept {
        if (!m_bytes.empty()) explicit_bzero(m_bytes.data(), m_bytes.size());
        m_bytes.clear();
        m_used = 0;
    }
    const unsigned char* Data() const { return m_bytes.data(); }
    std::size_t Size() const { return m_bytes.empty() ? 0 : m_used; }
    // The zero byte Append keeps after the data ends the text. An empty buffer gives a literal
    // empty string, not a null pointer.
    const char* CString() const {
        return m_bytes.empty() ? "" : reinterpret_cast<const char*>(m_bytes.data());
    }

private:
    std::vector<unsigned char> m_bytes;
    std::size_t m_used = 0;
};

}  // namespace vsso
