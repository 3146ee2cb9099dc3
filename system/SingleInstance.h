// One running program per game configuration in a user's session.
//
// The program folder itself is guarded first by the database module
// (ProgramFolderLock.h): a program that finds it held opens nothing. Then the
// first program takes an exclusive lock on a file named like the
// configuration ("ZEL_2016_<secret_id>_<package_type>") in the user's runtime
// folder and listens on a Unix socket of the same name. A later program finds
// the lock taken, sends "activate" on the socket, with the activation token
// its launcher gave it (the first one then brings its window up with it, as
// the window system asks of a window shown on another program's behalf) and
// is told to exit. The lock, not the socket, decides: a
// program that starts while the first is still setting its socket up waits
// for it briefly and exits anyway, so racing starts leave exactly one.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace ferrovane {

class CSingleInstance {
public:
    enum class Result {
        First,         // this program owns the configuration
        OtherRunning,  // another program does; it was asked to come forward
        Failed,        // no lock could be tried (no runtime folder): run anyway
        UnsafeFolder,  // the fallback folder is not ours alone: stop, nothing was created in it
    };

    inline static constexpr const char* kActivate = "activate";
    // Longest activation token passed on; a longer one is dropped.
    inline static constexpr std::size_t kMaxTokenLength = 256;
    // Called with the token the later program was started with (empty when none).
    using ActivateHandler = std::function<void(const std::string& token)>;

    CSingleInstance() = default;
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // "ZEL_2016_%u_%d".
    static std::string InstanceName(int secretId, int packageType);
    // $XDG_RUNTIME_DIR, else FallbackFolder().
    static std::filesystem::path RuntimeFolder();
    // "ferrovane/run" in the user's cache folder ($XDG_CACHE_HOME when it is
    // an absolute path, else ~/.cache; the home from $HOME, else the password
    // database): a place nobody else can create first, unlike a name in /tmp,
    // which anybody could take to stop the player's download. Empty when no
    // home is known.
    static std::filesystem::path FallbackFolder();
    // Why `folder` may not hold the lock (empty when it may): creates it (and
    // what is missing above it) 0700; one that exists must be a folder, not a
    // link, of this user. When nobody else may write in it, it is made 0700
    // if it is not (an older mode, or the player's); one others could write
    // in is refused as it is (they may have put a lock of theirs in it).
    static std::string PrivateFolderProblem(const std::filesystem::path& folder);

    // The token this program's launcher gave it (xdg_activation_v1's
    // XDG_ACTIVATION_TOKEN, else the startup notification's
    // DESKTOP_STARTUP_ID), read before the toolkit takes it away; a later
    // program hands it to the first one.
    static void KeepActivationToken(const std::string& token);
    // A token as it may be passed on: printable ASCII without spaces, at
    // most kMaxTokenLength long; anything else is no token (empty).
    static std::string UsableToken(const std::string& token);

    // Once per run. `onActivate` runs on the listener thread for every
    // "activate" a later program sends while this one lives. In the user's
    // runtime folder, or the fallback folder when there is none.
    Result Acquire(const std::string& name, ActivateHandler onActivate);
    // As above in `folder`; `mustBePrivate` as for the fallback folder.
    Result Acquire(const std::string& name, ActivateHandler onActivate,
                   const std::filesystem::path& folder, bool mustBePrivate = false);

    // For a program that may not take the lock (another program holds its
    // program folder): when a program of this configuration runs in this
    // runtime folder, ask it to come forward. Creates nothing.
    static void AskOwnerToComeForward(const std::string& name,
                                      const std::filesystem::path& folder = RuntimeFolder());

private:
    // As PrivateFolderProblem, creating and changing nothing ("no such file"
    // when missing).
    static std::string ExistingFolderProblem(const std::filesystem::path& folder);
    bool StartListener(const std::filesystem::path& socketPath);
    void ListenLoop();
    void ServeClient(int client);
    static bool AskFirstToActivate(const std::filesystem::path& socketPath);

    int m_lockFd = -1;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    std::filesystem::path m_socketPath;
    ActivateHandler m_onActivate;
    std::atomic<bool> m_stopping{false};
    std::thread m_listener;
};

}  // namespace ferrovane
