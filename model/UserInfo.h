// The account record of the single-sign-on component, as the login module
// passes it on the bus, and the payloads of the login events.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace ferrovane {

// Password bytes for one explicit login. Every copy is wiped when it is
// dropped, so a password does not linger in freed memory after the bus
// cloned the request for each receiver.
class SecretBytes {
public:
    SecretBytes() = default;
    SecretBytes(const unsigned char* data, std::size_t size) : m_bytes(data, data + size) {}
    SecretBytes(const SecretBytes&) = default;
    SecretBytes& operator=(const SecretBytes& other) {
        if (this != &other) {
            Wipe();
            m_bytes = other.m_bytes;
        }
        return *this;
    }
    SecretBytes(SecretBytes&& other) noexcept : m_bytes(std::move(other.m_bytes)) {
        other.m_bytes.clear();
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            Wipe();
            m_bytes = std::move(other.m_bytes);
            other.m_bytes.clear();
        }
        return *this;
    }
    ~SecretBytes() { Wipe(); }

    const unsigned char* data() const { return m_bytes.data(); }
    std::size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }

    // Zeroes the bytes (through a volatile pointer, so the stores stay) and
    // empties the buffer.
    void Wipe() noexcept {
        volatile unsigned char* p = m_bytes.data();
        for (std::size_t i = 0; i < m_bytes.size(); ++i) p[i] = 0;
        m_bytes.clear();
    }

private:
    std::vector<unsigned char> m_bytes;
};

namespace SSO {

// One account as the component reports it.
struct CQUserInfo {
    std::wstring account;       // the account number as decimal text
    std::wstring nickName;      // display name
    std::wstring accountValue;  // the account as typed or stored by the component
    bool rememberPassword = false;
    bool autoLogin = false;
    SecretBytes password;  // for an explicit login only; its size is the password length
};

// The result code the component reports for a login attempt: 0 is success,
// any other value is the component's failure code, passed on unchanged.
using SSOUIMessage = int;

}  // namespace SSO

// LoginResponse: the signed-in account with its two flag lists, each flag 0
// or 1 (list A: bits 77, 117, 102, 49, 50, 51 of the account-number reply;
// list B: bits 64 to 69, 81, 114, 138). Both lists are empty when the login
// failed or the flag query did.
struct tagLoginResult {
    SSO::CQUserInfo user;
    std::vector<int> flagsA;
    std::vector<int> flagsB;
};

// LoginAccountListUpdate / LoginUiNotify: the stored accounts (with their
// saved-password and auto-login marks), then the accounts signed in elsewhere
// on this machine (quick login).
struct tagLoginAccountLists {
    std::vector<SSO::CQUserInfo> stored;
    std::vector<SSO::CQUserInfo> signedInElsewhere;
};

}  // namespace ferrovane
