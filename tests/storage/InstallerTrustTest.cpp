// The installer's start: which task it is, which digest vouches for its bytes,
// the check right before the start, and the start from the checked
// descriptor itself (real files, real processes).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/InstallerTrust.h"
#include "system/ProcessLauncher.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/Await.h"

namespace ferrovane {
namespace {

using R = InstallerStartResult;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

tagConfigTask Task(std::string url, std::string md5, int type = 0) {
    tagConfigTask task;
    task.url = std::move(url);
    task.save_name = task.url.substr(task.url.rfind('/') + 1);
    task.md5 = std::move(md5);
    task.file_type = type;
    return task;
}

TEST(InstallerTrust, TheInstallerIsTheLastOfTypeOneElseTheLastTask) {
    const std::vector<tagConfigTask> typed = {Task("http://h/a.pak", ""),
                                              Task("http://h/setup.exe", "", kInstallerFileType),
                                              Task("http://h/b.pak", "")};
    ASSERT_NE(InstallerTaskOf(typed), nullptr);
    EXPECT_EQ(InstallerTaskOf(typed)->url, "http://h/setup.exe");
    const std::vector<tagConfigTask> untyped = {Task("http://h/a.pak", ""),
                                                Task("http://h/b.pak", "")};
    EXPECT_EQ(InstallerTaskOf(untyped)->url, "http://h/b.pak");
    EXPECT_EQ(InstallerTaskOf({}), nullptr);
}

// Which digest vouches for the installer's bytes, as a table: the list's MD5
// (conf.db or a verified list) always; without one, only the digest kept when
// it completed over verified HTTPS; over plain http without one, nothing.
TEST(InstallerTrust, TheDigestThatVouchesForTheBytes) {
    const std::string listed = "0123456789ABCDEF0123456789ABCDEF";
    const std::string kept = "fedcba9876543210fedcba9876543210";
    struct Case {
        const char* name;
        std::string url;
        std::string md5;
        KeptInstallerDigest kept;
        std::string expected;
        R refusal;
    };
    const Case cases[] = {
        {"listed MD5, plain http", "http://h/setup.exe", listed, {}, Lower(listed), R::Started},
        {"listed MD5 wins over a kept digest",
         "https://h/setup.exe",
         listed,
         {"https://h/setup.exe", kept},
         Lower(listed),
         R::Started},
        {"no MD5, plain http", "http://h/setup.exe", "", {}, "", R::NoDigestOverPlainHttp},
        {"no MD5, plain http, a digest kept",
         "http://h/setup.exe",
         "",
         {"http://h/setup.exe", kept},
         "",
         R::NoDigestOverPlainHttp},
        {"no MD5, no scheme", "h/setup.exe", "", {}, "", R::NoDigestOverPlainHttp},
        {"no MD5, ftp", "ftp://h/setup.exe", "", {}, "", R::NoDigestOverPlainHttp},
        {"no MD5, https, kept",
         "https://h/setup.exe",
         "",
         {"https://h/setup.exe", kept},
         kept,
         R::Started},
        {"no MD5, HTTPS in capitals, kept",
         "HTTPS://h/setup.exe",
         "",
         {"HTTPS://h/setup.exe", kept},
         kept,
         R::Started},
        {"no MD5, https, nothing kept", "https://h/setup.exe", "", {}, "", R::DigestNotKept},
        {"no MD5, https, kept for another url",
         "https://h/setup.exe",
         "",
         {"https://h/old-setup.exe", kept},
         "",
         R::DigestNotKept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExpectedDigest expected =
            ExpectedInstallerDigest(Task(c.url, c.md5, kInstallerFileType), c.kept);
        EXPECT_EQ(expected.refusal, c.refusal);
        EXPECT_EQ(expected.md5, c.expected);
        EXPECT_EQ(TakesDigestAtCompletion(Task(c.url, c.md5)),
                  c.md5.empty() && IsVerifiedHttpsUrl(c.url));
    }
    for (const char* url : {"https://", "http://h/x", " https://h/x", "https:/h/x", "httpss://h"})
        EXPECT_FALSE(IsVerifiedHttpsUrl(url)) << url;
}

TEST(InstallerTrust, TheKeptDigestAsStoredAndAnythingElseAsNone) {
    const KeptInstallerDigest kept{"https://h/a b/setup.exe", "0123456789abcdef0123456789abcdef"};
    const KeptInstallerDigest back = KeptDigestFromText(KeptDigestText(kept));
    EXPECT_EQ(back.url, kept.url);
    EXPECT_EQ(back.md5, kept.md5);
    EXPECT_EQ(KeptDigestFromText("0123456789ABCDEF0123456789ABCDEF https://h/s").md5,
              "0123456789abcdef0123456789abcdef");
    for (const char* text : {"", "0123456789abcdef0123456789abcdef", "xyz https://h/s",
                             "0123456789abcdef0123456789abcdeg https://h/s",
                             "0123456789abcdef0123456789abcdef\thttps://h/s"})
        EXPECT_TRUE(KeptDigestFromText(text).md5.empty()) << text;
}

// The check right before the start, on real files: only a regular file at
// the name itself with the expected bytes opens; a replacement of the same
// size, a link (even to the right bytes), a FIFO or a folder do not.
TEST(InstallerTrust, OnlyTheExpectedBytesAtTheNameItselfOpen) {
    testing::TempFolder folder;
    const std::string good = "#!/bin/sh\necho good\n";
    const std::string bad = "#!/bin/sh\necho evil\n";
    ASSERT_EQ(good.size(), bad.size());
    const auto path = folder / "setup.exe";
    const auto elsewhere = folder / "elsewhere" / "setup.exe";
    testing::WriteWholeFile(elsewhere, good);
    struct Case {
        const char* name;
        std::function<void()> plant;
        R expected;
    };
    const Case cases[] = {
        {"the right bytes", [&] { testing::WriteWholeFile(path, good); }, R::Started},
        {"the same size replaced", [&] { testing::WriteWholeFile(path, bad); }, R::DigestMismatch},
        {"a link to the right bytes", [&] { std::filesystem::create_symlink(elsewhere, path); },
         R::NotARegularFile},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, R::NotARegularFile},
        {"a folder", [&] { std::filesystem::create_directory(path); }, R::NotARegularFile},
        {"nothing", [] {}, R::NotARegularFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path);
        c.plant();
        CFileDescriptor opened;
        EXPECT_EQ(OpenVerifiedInstaller(path.string(), testing::Md5Hex(good), opened), c.expected);
        EXPECT_EQ(opened.Valid(), c.expected == R::Started);
        EXPECT_EQ(Md5OfRegularFile(path.string()).has_value(), c.expected != R::NotARegularFile);
    }
    // Either case of the listed digest.
    testing::WriteWholeFile(path, good);
    CFileDescriptor opened;
    std::string upper = testing::Md5Hex(good);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(OpenVerifiedInstaller(path.string(), upper, opened), R::Started);
}

// The descriptors an `ls -l /proc/self/fd` listing shows, by number, without
// the one ls reads the folder with.
std::map<std::string, std::string> OpenDescriptors(const std::string& listing) {
    std::map<std::string, std::string> open;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos || line.compare(line.size() - 3, 3, "/fd") == 0) continue;
        const auto name = line.rfind(' ', arrow - 1);
        open[line.substr(name + 1, arrow - name - 1)] = line.substr(arrow + 4);
    }
    return open;
}

std::string WhenThere(const std::filesystem::path& path) {
    testing::PollUntil([&] { return std::filesystem::exists(path); }, std::chrono::seconds(10));
    return testing::ReadWholeFile(path);
}

// The script checked is the script that runs, though another took its name
// after the check: arguments unparsed, its folder as the working folder, the
// standard streams and itself (descriptor 3, where its interpreter reads it)
// and nothing else of ours, every signal at its default, none blocked.
TEST(VerifiedLaunch, TheScriptThatWasCheckedRunsNotWhatTookItsName) {
    testing::TempFolder folder;
    const auto program = folder / "game" / "setup.exe";
    const auto out = folder / "out";
    const std::string script =
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (out / "arguments").string() + "'\npwd > '" +
        (out / "folder").string() + "'\ngrep -E '^Sig(Blk|Ign):' /proc/self/status > '" +
        (out / "signals").string() + "'\nls -l /proc/self/fd > '" + (out / "fds.tmp").string() +
        "'\nmv '" + (out / "fds.tmp").string() + "' '" + (out / "fds").string() + "'\n";
    testing::WriteWholeFile(program, script);
    std::filesystem::create_directories(out);
    std::filesystem::permissions(
        program, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    CFileDescriptor opened;
    ASSERT_EQ(OpenVerifiedInstaller(program.string(), testing::Md5Hex(script), opened), R::Started);
    // Another script takes the name after the check.
    testing::WriteWholeFile(folder / "evil.sh",
                            "#!/bin/sh\ntouch '" + (out / "evil").string() + "'\n");
    std::filesystem::rename(folder / "evil.sh", program);

    const int inherited = ::socket(AF_INET, SOCK_STREAM, 0);  // no close-on-exec
    ASSERT_GE(inherited, 3);
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    sigset_t blocked;
    sigset_t previousMask;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    const int started = LaunchProgramFromDescriptor(
        opened.Get(), program.string(), {"/source", "xiazaiqi", "/guid", "$(touch x); 'q'"},
        program.parent_path().string());
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);
    ::close(inherited);
    ASSERT_EQ(started, 0);

    auto fds = OpenDescriptors(WhenThere(out / "fds"));
    EXPECT_EQ(testing::ReadWholeFile(out / "arguments"),
              "/source\nxiazaiqi\n/guid\n$(touch x); 'q'\n");
    EXPECT_EQ(testing::ReadWholeFile(out / "folder"), program.parent_path().string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(out / "evil"));
    EXPECT_FALSE(std::filesystem::exists(program.parent_path() / "x"));
    EXPECT_EQ(fds.count("3"), 1u) << "the script, read by its interpreter";
    fds.erase("3");
    EXPECT_EQ(fds.size(), 3u);
    for (const char* standard : {"0", "1", "2"}) EXPECT_EQ(fds.count(standard), 1u) << standard;
    const std::string states = testing::ReadWholeFile(out / "signals");
    const auto mask = [&states](const char* name) {
        const auto at = states.find(name);
        return at == std::string::npos
                   ? ~0ull
                   : std::stoull(states.substr(at + std::strlen(name)), nullptr, 16);
    };
    EXPECT_EQ(mask("SigBlk:"), 0u) << states;
    EXPECT_EQ(mask("SigIgn:"), 0u) << states;
    struct stat info {};
    ASSERT_EQ(::fstat(opened.Get(), &info), 0);
    EXPECT_NE(info.st_mode & S_IXUSR, 0u) << "made executable for the user";
}

// A binary keeps nothing of ours, not even its own file: a copy of the shell
// started from its descriptor lists the standard streams only.
TEST(VerifiedLaunch, ABinaryGetsTheStandardStreamsOnly) {
    testing::TempFolder folder;
    const auto shell = folder / "setup";
    std::filesystem::copy_file("/bin/sh", shell);
    const auto fds = folder / "fds";
    CFileDescriptor opened(::open(shell.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(opened.Valid());
    ASSERT_EQ(LaunchProgramFromDescriptor(opened.Get(), shell.string(),
                                          {"-c", "ls -l /proc/self/fd > fds.tmp && mv fds.tmp fds"},
                                          folder.Path().string()),
              0);
    const auto open = OpenDescriptors(WhenThere(fds));
    EXPECT_EQ(open.size(), 3u) << testing::ReadWholeFile(fds);
    for (const char* standard : {"0", "1", "2"}) EXPECT_EQ(open.count(standard), 1u) << standard;
}

// What cannot start says why, as the system does; a file still open for
// writing (its download just let go of it) starts once it is closed.
TEST(VerifiedLaunch, FailuresAreTheSystemsErrorsAndABusyFileIsWaitedFor) {
    testing::TempFolder folder;
    const auto orphan = folder / "orphan.sh";
    testing::WriteWholeFile(orphan, "#!" + (folder / "no-such-shell").string() + "\n");
    CFileDescriptor script(::open(orphan.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(
        LaunchProgramFromDescriptor(script.Get(), orphan.string(), {}, folder.Path().string()),
        ENOENT);
    EXPECT_EQ(LaunchProgramFromDescriptor(script.Get(), orphan.string(), {},
                                          (folder / "no-such-folder").string()),
              ENOENT);
    CFileDescriptor directory(::open(folder.Path().c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(LaunchProgramFromDescriptor(directory.Get(), "x", {}, folder.Path().string()),
              EACCES);

    const auto busy = folder / "busy.sh";
    const auto record = folder / "ran";
    testing::WriteWholeFile(busy, "#!/bin/sh\ntouch '" + record.string() + "'\n");
    CFileDescriptor program(::open(busy.c_str(), O_RDONLY | O_CLOEXEC));
    const int writer = ::open(busy.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::thread release([writer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the writer's moment
        ::close(writer);
    });
    EXPECT_EQ(LaunchProgramFromDescriptor(program.Get(), busy.string(), {}, folder.Path().string()),
              0);
    release.join();
    EXPECT_EQ(WhenThere(record), "");
}

}  // namespace
}  // namespace ferrovane
