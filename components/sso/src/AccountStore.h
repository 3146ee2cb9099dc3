// The per-user files of the component, under $XDG_DATA_HOME/ferrovane/sso
// (~/.local/share when unset), folder mode 0700:
//  - "accounts": the remembered accounts, each with the server's token and its
//    saved-password and auto-login marks, never a password. Mode 0600,
//    replaced atomically (temporary file, fsync, rename), so a kill during a
//    write leaves the old or the new store. A store that others may read or
//    write, or that belongs to another user, is refused and left untouched.
//  - "sessions/<pid>.session": the live session of one program, locked
//    (flock) for as long as that program is signed in. Another program that
//    finds it locked lists the account as "signed in elsewhere"; an unlocked
//    one is left over from a program that ended and is removed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vsso {

struct StoredAccount {
    std::string account;       // decimal digits
    std::string accountValue;  // as typed
    std::string nickName;
    bool rememberPassword = false;
    bool autoLogin = false;
    std::string token;  // hex; empty when no password is remembered
};

enum class StoreState { Ok, Missing, Unsafe, Damaged, Unreadable };

// The folder of the component's files. Nothing is created until something is
// written: a program that never signs in leaves no trace.
std::filesystem::path StoreFolder();
// Creates the folder and its sessions folder (0700) when missing.
void MakeStoreFolder(const std::filesystem::path& folder);

class AccountStore {
public:
    explicit AccountStore(std::filesystem::path folder);

    // Reads the store; `accounts` is left empty unless the state is Ok.
    StoreState Load(std::vector<StoredAccount>& accounts) const;
    // Adds or replaces the account (by account value); an auto-login mark
    // clears the others'. False (with a message) when the store is unsafe or
    // cannot be written. A damaged store is kept beside as "accounts.damaged".
    bool Put(const StoredAccount& account, std::string& error);
    bool Forget(const std::string& accountValue, std::string& error);

    const std::filesystem::path& Path() const { return m_path; }
    // A sentence for the user about a state other than Ok / Missing.
    std::string Describe(StoreState state) const;

private:
    bool Rewrite(const std::vector<StoredAccount>& accounts, std::string& error);
    template <typename Change>
    bool Modify(Change change, std::string& error);

    std::filesystem::path m_folder;
    std::filesystem::path m_path;
    mutable int m_lastErrno = 0;  // why the last Load found the store unreadable
};

// This program's session marker; removed (and unlocked) when dropped.
class SessionMarker {
public:
    SessionMarker() = default;
    ~SessionMarker();
    SessionMarker(const SessionMarker&) = delete;
    SessionMarker& operator=(const SessionMarker&) = delete;

    bool Open(const std::filesystem::path& folder, const StoredAccount& account);
    void Close();

private:
    int m_fd = -1;
    std::filesystem::path m_path;
};

// The sessions of other live programs of this user (not this process's).
std::vector<StoredAccount> LiveSessionsElsewhere(const std::filesystem::path& folder);

// Text forms, shared by the store and the session files.
std::string FormatAccountLine(const StoredAccount& account);
std::optional<StoredAccount> ParseAccountLine(const std::string& line);

}  // namespace vsso
