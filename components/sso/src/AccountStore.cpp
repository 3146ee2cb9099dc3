#include "AccountStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "LoginReply.h"

namespace vsso {
namespace {

constexpr const char* kStoreHeader = "ferrovane-sso-accounts 1";
constexpr std::size_t kMaxStoreBytes = 256 * 1024;
constexpr std::size_t kMaxSessionBytes = 4096;

// RAII file descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads a whole small file; nullopt when it is larger than `limit` or unreadable.
std::optional<std::string> ReadAll(int fd, std::size_t limit) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > limit) return std::nullopt;
    }
}

// Only the owner may read or write it, and it is a plain file of this user.
bool IsPrivateFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

void SyncFolder(const std::filesystem::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

// Writes `text` to `path` through a temporary file in the same folder.
bool ReplaceFile(const std::filesystem::path& path, const std::string& text, std::string& error) {
    const std::filesystem::path temporary =
        path.parent_path() / (path.filename().string() + ".tmp." + std::to_string(::getpid()));
    ::unlink(temporary.c_str());
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0 || !WriteAll(fd.get(), text) || ::fsync(fd.get()) != 0) {
        error = "cannot write " + temporary.string() + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path.string() + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    SyncFolder(path.parent_path());
    return true;
}

bool FieldIsClean(const std::string& field) {
    return std::none_of(field.begin(), field.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// A writer's lock around read-modify-write of the store, so two programs
// that remember an account at once do not lose one of them.
class StoreLock {
public:
    explicit StoreLock(const std::filesystem::path& folder)
        : m_fd(::open((folder / "accounts.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                      0600)) {
        if (m_fd.get() >= 0) ::flock(m_fd.get(), LOCK_EX);
    }
    ~StoreLock() {
        if (m_fd.get() >= 0) ::flock(m_fd.get(), LOCK_UN);
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    Fd m_fd;
};

}  // namespace

std::string FormatAccountLine(const StoredAccount& account) {
    std::ostringstream line;
    line << account.account << '\t' << account.accountValue << '\t' << account.nickName << '\t'
         << (account.rememberPassword ? 1 : 0) << '\t' << (account.autoLogin ? 1 : 0) << '\t'
         << (account.token.empty() ? "-" : account.token);
    return line.str();
}

std::optional<StoredAccount> ParseAccountLine(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    if (fields.size() != 6) return std::nullopt;
    StoredAccount account;
    account.account = fields[0];
    account.accountValue = fields[1];
    account.nickName = fields[2];
    if (!IsDigits(account.account, kMaxAccountDigits) || account.accountValue.empty() ||
        account.accountValue.size() > 127 || account.nickName.size() > 127 ||
        !FieldIsClean(account.accountValue) || !FieldIsClean(account.nickName))
        return std::nullopt;
    if ((fields[3] != "0" && fields[3] != "1") || (fields[4] != "0" && fields[4] != "1"))
        return std::nullopt;
    account.rememberPassword = fields[3] == "1";
    account.autoLogin = fields[4] == "1";
    if (fields[5] != "-") {
        if (!IsHexToken(fields[5])) return std::nullopt;
        account.token = fields[5];
    }
    return account;
}

std::filesystem::path StoreFolder() {
    std::filesystem::path base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        base = "/tmp";
    }
    return base / "ferrovane" / "sso";
}

// Every folder it makes is 0700 from the start (the umask can only make it
// stricter); folders that exist keep their modes.
void MakePrivateFolders(const std::filesystem::path& folder) {
    struct stat info {};
    if (folder.empty() || ::lstat(folder.c_str(), &info) == 0) return;
    const std::filesystem::path parent = folder.parent_path();
    if (parent != folder) MakePrivateFolders(parent);
    ::mkdir(folder.c_str(), 0700);
}

void MakeStoreFolder(const std::filesystem::path& folder) {
    MakePrivateFolders(folder / "sessions");
}

AccountStore::AccountStore(std::filesystem::path folder)
    : m_folder(std::move(folder)), m_path(m_folder / "accounts") {}

StoreState AccountStore::Load(std::vector<StoredAccount>& accounts) const {
    accounts.clear();
    Fd fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    m_lastErrno = errno;
    if (fd.get() < 0 && errno == ELOOP) return StoreState::Unsafe;  // a symbolic link
    if (fd.get() < 0) return errno == ENOENT ? StoreState::Missing : StoreState::Unreadable;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        m_lastErrno = errno;
        return StoreState::Unreadable;
    }
    if (!IsPrivateFile(info)) return StoreState::Unsafe;
    const auto text = ReadAll(fd.get(), kMaxStoreBytes);
    if (!text) return StoreState::Damaged;
    std::istringstream lines(*text);
    std::string line;
    if (!std::getline(lines, line) || line != kStoreHeader) return StoreState::Damaged;
    std::vector<StoredAccount> read;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        auto account = ParseAccountLine(line);
        if (!account) return StoreState::Damaged;
        read.push_back(std::move(*account));
    }
    accounts = std::move(read);
    return StoreState::Ok;
}

std::string AccountStore::Describe(StoreState state) const {
    switch (state) {
        case StoreState::Unsafe:
            return "the account store " + m_path.string() +
                   " may be read by other users (or is not a private file of yours); it is not "
                   "used. Remove it, or make it private with: chmod 600 " +
                   m_path.string();
        case StoreState::Damaged:
            return "the account store " + m_path.string() +
                   " is damaged; its accounts are not used (the next remembered login replaces it "
                   "and keeps the old file as accounts.damaged)";
        case StoreState::Unreadable:
            return "the account store " + m_path.string() +
                   " cannot be read: " + std::strerror(errno);
        case StoreState::Ok:
        case StoreState::Missing:
            break;
    }
    return {};
}

bool AccountStore::Rewrite(const std::vector<StoredAccount>& accounts, std::string& error) {
    std::string text = std::string(kStoreHeader) + "\n";
    for (const auto& account : accounts) text += FormatAccountLine(account) + "\n";
    return ReplaceFile(m_path, text, error);
}

template <typename Change>
bool AccountStore::Modify(Change change, std::string& error) {
    MakeStoreFolder(m_folder);
    StoreLock lock(m_folder);
    std::vector<StoredAccount> accounts;
    const StoreState state = Load(accounts);
    if (state == StoreState::Unsafe || state == StoreState::Unreadable) {
        error = Describe(state);
        return false;
    }
    if (state == StoreState::Damaged) {
        std::error_code ignored;
        std::filesystem::copy_file(m_path, m_folder / "accounts.damaged",
                                   std::filesystem::copy_options::overwrite_existing, ignored);
        ::chmod((m_folder / "accounts.damaged").c_str(), 0600);
    }
    change(accounts);
    return Rewrite(accounts, error);
}

bool AccountStore::Put(const StoredAccount& account, std::string& error) {
    if (!ParseAccountLine(FormatAccountLine(account))) {
        error = "the account cannot be stored (bad characters in its name)";
        return false;
    }
    return Modify(
        [&account](std::vector<StoredAccount>& accounts) {
            std::erase_if(accounts, [&account](const StoredAccount& kept) {
                return kept.accountValue == account.accountValue || kept.account == account.account;
            });
            if (account.autoLogin)
                for (auto& other : accounts) other.autoLogin = false;
            accounts.insert(accounts.begin(), account);
        },
        error);
}

bool AccountStore::Forget(const std::string& accountValue, std::string& error) {
    return Modify(
        [&accountValue](std::vector<StoredAccount>& accounts) {
            std::erase_if(accounts, [&accountValue](const StoredAccount& kept) {
                return kept.accountValue == accountValue || kept.account == accountValue;
            });
        },
        error);
}

SessionMarker::~SessionMarker() { Close(); }

bool SessionMarker::Open(const std::filesystem::path& folder, const StoredAccount& account) {
    Close();
    MakeStoreFolder(folder);
    const std::filesystem::path sessions = folder / "sessions";
    const std::filesystem::path path = sessions / (std::to_string(::getpid()) + ".session");
    const std::filesystem::path temporary = sessions / (std::to_string(::getpid()) + ".new");
    ::unlink(temporary.c_str());
    Fd fd(::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return false;
    // Locked before it can be seen, so nobody takes it for a left-over.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
        !WriteAll(fd.get(), FormatAccountLine(account) + "\n") ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    m_fd = fd.release();
    m_path = path;
    return true;
}

void SessionMarker::Close() {
    if (m_fd < 0) return;
    ::unlink(m_path.c_str());
    ::close(m_fd);
    m_fd = -1;
}

std::vector<StoredAccount> LiveSessionsElsewhere(const std::filesystem::path& folder) {
    std::vector<StoredAccount> live;
    const std::string own = std::to_string(::getpid()) + ".session";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "sessions", error)) {
        const std::string name = entry.path().filename().string();
        if (name == own || entry.path().extension() != ".session") continue;
        Fd fd(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat info {};
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !IsPrivateFile(info)) continue;
        if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
            ::unlink(entry.path().c_str());  // its program ended without logging out
            continue;
        }
        const auto text = ReadAll(fd.get(), kMaxSessionBytes);
        if (!text) continue;
        std::string line = text->substr(0, text->find('\n'));
        if (auto account = ParseAccountLine(line)) {
            const bool seen = std::any_of(live.begin(), live.end(), [&](const StoredAccount& a) {
                return a.account == account->account;
            });
            if (!seen) live.push_back(std::move(*account));
        }
    }
    return live;
}

}  // namespace vsso
