// The real engine against a file server that lies: about lengths, encodings,
// bytes, locations, or that keeps failing. Every case ends in its sound
// outcome, and no case leaves a wrong file under the final name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "nimbradl/NimbraEngine.h"
#include "support/EngineRecorder.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::EngineRecorder;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Enough for eight parallel ranges of at least 1 MiB; the last one is short.
constexpr std::uint64_t kFileSize = (9u << 20) + 4321;
constexpr const char* kWrongMd5 = "0123456789abcdef0123456789abcdef";

// How a task ends: kind 4 (complete), another kind, or kind 0 with an error code.
struct Outcome {
    std::uint32_t kind;
    std::uint32_t code;
    bool operator==(const Outcome&) const = default;
};
constexpr Outcome kComplete{nimbradl::kNotifyComplete, 0};
constexpr Outcome Error(std::uint32_t code) { return {0, code}; }
constexpr Outcome Kind(std::uint32_t kind) { return {kind, 0}; }

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "{kind " << o.kind << ", code " << o.code << "}";
}

fs::path Partial(const fs::path& target) { return target.string() + ".ttd"; }

class EngineHostileTest : public ::testing::Test {
protected:
    explicit EngineHostileTest(std::chrono::milliseconds firstRetry = testsupport::kShortBackoff)
        : md5(testsupport::WriteRandomFile(serverDir / "file.bin", kFileSize, 11)),
          server(serverDir.Path()),
          engine(firstRetry) {}

    // Create, expect, start: the order the program uses.
    std::uint32_t Start(const std::string& url, const fs::path& target, std::uint64_t size,
                        const std::string& md5Hex, int connections = 8) {
        nimbradl::NimbraEngine& e = engine.Engine();
        const std::uint32_t handle = e.CreateTask(url.c_str(), target.c_str(), 1, "", 0);
        EXPECT_NE(handle, 0u);
        EXPECT_EQ(e.ExpectTask(handle, size, md5Hex.c_str()), 1);
        e.StartTask(handle);
        e.TuneTask(handle, connections, 20);
        return handle;
    }

    testsupport::TempDir serverDir;
    testsupport::TempDir downloadDir;
    std::string md5;
    testsupport::FileServer server;
    EngineRecorder engine;
};

// The table also checks that a budget is spent over the engine's own back-off.
class EngineHostileBackoffTest : public EngineHostileTest {
protected:
    EngineHostileBackoffTest() : EngineHostileTest(testsupport::kEngineOwnBackoff) {}
};

TEST_F(EngineHostileBackoffTest, EveryLieEndsInItsSoundOutcomeAndNeverInAWrongFile) {
    enum Known { kNothing, kSize, kMd5, kBoth, kSizePlusOne, kWrongMd5Only };
    struct Case {
        const char* name;
        const char* query;
        Known known;
        Outcome outcome;
        // The partial file must be gone (its bytes are known to be wrong, or none were written).
        bool partialDeleted = false;
    };
    // Cases that end through the retry budget take its whole back-off (about 8 s); all run at once.
    const Case cases[] = {
        {"truthful server", "", kBoth, kComplete},
        {"conf.db size differs from the server's", "", kSizePlusOne,
         Error(nimbradl::kErrorSizeMismatch), true},
        {"conf.db md5 differs, the server's digest matches", "", kWrongMd5Only,
         Error(nimbradl::kErrorDigestMismatch), true},
        {"conf.db md5 wins over a wrong server digest", "?bad_digest=1", kBoth, kComplete},
        {"wrong bytes in one 206, no server digest", "?nodigest=1&corrupt=1&times=1", kBoth,
         kComplete},
        {"wrong bytes in every 206, no server digest", "?nodigest=1&corrupt=1", kBoth,
         Error(nimbradl::kErrorDigestMismatch), true},
        {"Content-Length short of the body, size known", "?norange=1&short_length=100", kSize,
         Error(nimbradl::kErrorSizeMismatch), true},
        {"Content-Length short of the body, md5 known", "?norange=1&short_length=100&nodigest=1",
         kMd5, Error(nimbradl::kErrorDigestMismatch), true},
        {"Content-Length beyond the body, size known", "?norange=1&long_length=100", kSize,
         Error(nimbradl::kErrorSizeMismatch), true},
        {"Content-Length beyond the body, nothing known", "?norange=1&long_length=100&nodigest=1",
         kNothing, Error(nimbradl::kErrorNetwork), true},
        {"Content-Length beyond each range's body", "?long_length=100", kBoth, kComplete},
        {"cut HTTP/1.0 body, size known", "?http10_cut=1000000", kSize,
         Error(nimbradl::kErrorNetwork), true},
        {"cut HTTP/1.0 body, md5 known", "?http10_cut=1000000", kMd5,
         Error(nimbradl::kErrorDigestMismatch), true},
        {"gzip body twice, then the file", "?gzip=1&times=2", kBoth, kComplete},
        {"gzip body always", "?gzip=1&nodigest=1", kNothing, Kind(nimbradl::kNotifyServerError)},
        {"body without end, size known", "?endless=1", kSize, Error(nimbradl::kErrorSizeMismatch),
         true},
        {"trailing bytes after every 206 body", "?trailing=7", kBoth, kComplete},
        {"redirect to ftp://", "?redirect_to=ftp%3A%2F%2F127.0.0.1%2Ffile.bin", kBoth,
         Kind(nimbradl::kNotifyBadUrl), true},
        {"redirect to file://", "?redirect_to=file%3A%2F%2F%2Fetc%2Fpasswd", kNothing,
         Kind(nimbradl::kNotifyBadUrl), true},
        {"503 burst on the parallel ranges", "?status=503&after=1&times=8", kBoth, kComplete},
        {"503 for ever", "?status=503", kBoth, Kind(nimbradl::kNotifyServerError)},
    };
    const Clock::time_point started = Clock::now();
    std::vector<std::uint32_t> handles;
    int index = 0;
    for (const Case& c : cases) {
        const bool size = c.known == kSize || c.known == kBoth;
        const bool digest = c.known == kMd5 || c.known == kBoth;
        const std::uint64_t expectedSize = c.known == kSizePlusOne ? kFileSize + 1
                                           : size                  ? kFileSize
                                                                   : 0;
        const std::string expectedMd5 = c.known == kWrongMd5Only ? kWrongMd5 : digest ? md5 : "";
        handles.push_back(Start(server.Url(std::string("/file.bin") + c.query),
                                downloadDir / ("case" + std::to_string(index++) + ".bin"),
                                expectedSize, expectedMd5));
    }
    for (std::size_t i = 0; i < handles.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path target = downloadDir / ("case" + std::to_string(i) + ".bin");
        const EngineRecorder::Event end = engine.WaitForEnd(handles[i], 40s);
        EXPECT_EQ((Outcome{end.kind, end.code}), c.outcome);
        if (c.outcome == kComplete) {
            EXPECT_EQ(testsupport::Md5OfFile(target), md5);
        } else {
            EXPECT_FALSE(fs::exists(target)) << "nothing unverified under the final name";
        }
        if (c.partialDeleted) {
            EXPECT_FALSE(fs::exists(Partial(target)));
        }
        if (c.outcome == Error(nimbradl::kErrorNetwork) ||
            c.outcome == Kind(nimbradl::kNotifyServerError)) {
            EXPECT_GE(end.when - started, 7s) << "the retry budget is spent over time";
        }
    }
}

// Bytes a server sent past the end of one answer stay on the kept-alive
// connection and spoil the next request on it. That request is tried again on
// a new connection without spending the retry budget. The spoiled request
// reaches the server too and is its first 503; five more are the whole budget.
TEST_F(EngineHostileTest, AnswerLeftOnAKeptAliveConnectionSpendsNoRetry) {
    const fs::path first = downloadDir / "trailing.bin";
    const std::uint32_t spoiler =
        Start(server.Url("/file.bin?trailing=7"), first, kFileSize, md5, 1);
    ASSERT_EQ(engine.WaitForEnd(spoiler).kind, nimbradl::kNotifyComplete);
    engine.Engine().RemoveTask(spoiler);

    const fs::path second = downloadDir / "after.bin";
    const std::uint32_t handle =
        Start(server.Url("/file.bin?status=503&times=6"), second, kFileSize, md5, 1);
    const EngineRecorder::Event end = engine.WaitForEnd(handle, 40s);
    EXPECT_EQ((Outcome{end.kind, end.code}), kComplete);
    EXPECT_EQ(testsupport::Md5OfFile(second), md5);
}

TEST_F(EngineHostileTest, BodyWithoutEndNeverWritesPastTheKnownSize) {
    const fs::path target = downloadDir / "endless.bin";
    const std::uint32_t handle = Start(server.Url("/file.bin?endless=1"), target, 1000, "", 1);
    EXPECT_EQ(engine.WaitForEnd(handle).code, nimbradl::kErrorSizeMismatch);
    EXPECT_FALSE(fs::exists(Partial(target)));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_LT(server.BytesSent("/file.bin"), 64u << 20) << "the engine hung up";
}

TEST_F(EngineHostileTest, ExpectTaskAcceptsOnlyAKnownUnstartedHandleAndAnMd5OfHexDigits) {
    nimbradl::NimbraEngine& e = engine.Engine();
    const std::string url = server.Url("/file.bin");
    const fs::path target = downloadDir / "api.bin";
    const std::uint32_t handle = e.CreateTask(url.c_str(), target.c_str(), 1, "", 0);
    ASSERT_NE(handle, 0u);
    const char* malformed[] = {
        "xyz",
        "0123456789abcdef0123456789abcde",    // 31 digits
        "0123456789abcdef0123456789abcdef0",  // 33 digits
        "0123456789abcdef0123456789abcdeg",
        " 123456789abcdef0123456789abcdef",
        "+123456789abcdef0123456789abcdef",
    };
    for (const char* text : malformed) {
        EXPECT_EQ(e.ExpectTask(handle, kFileSize + 1, text), 0) << text;
    }
    EXPECT_EQ(e.ExpectTask(handle + 100, kFileSize, ""), 0) << "unknown handle";
    EXPECT_EQ(e.ExpectTask(handle, 0, nullptr), 1);
    std::string upper = md5;
    for (char& ch : upper) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    EXPECT_EQ(e.ExpectTask(handle, kFileSize, upper.c_str()), 1) << "either case";
    e.StartTask(handle);
    EXPECT_EQ(e.ExpectTask(handle, kFileSize + 1, ""), 0) << "already started";
    // The refused calls changed nothing: the right size and md5 hold.
    EXPECT_EQ(engine.WaitForEnd(handle).kind, nimbradl::kNotifyComplete);
    EXPECT_EQ(testsupport::Md5OfFile(target), md5);
}

TEST_F(EngineHostileTest, PartialFileOfAnotherWriterIsNotTouched) {
    // Another program holds the lock on a partial file with bytes of its own.
    const fs::path target = downloadDir / "taken.bin";
    const std::string theirs(50000, 'T');
    std::ofstream(Partial(target), std::ios::binary) << theirs;
    struct stat before {};
    ASSERT_EQ(::stat(Partial(target).c_str(), &before), 0);
    {
        const int fd = ::open(Partial(target).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        const std::uint32_t handle = Start(server.Url("/file.bin"), target, kFileSize, md5);
        EXPECT_EQ(engine.WaitForEnd(handle).code, nimbradl::kErrorFileLocked);
        ::close(fd);
    }
    struct stat after {};
    ASSERT_EQ(::stat(Partial(target).c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    std::ifstream in(Partial(target), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), theirs);
    EXPECT_FALSE(fs::exists(target));

    // A second engine in this process is another owner too; the first one finishes unharmed.
    const fs::path shared = downloadDir / "shared.bin";
    server.Control(R"({"rules": {"/file.bin": {"throttle": 1000000}}})");
    const std::uint32_t first = Start(server.Url("/file.bin"), shared, kFileSize, md5, 2);
    ASSERT_TRUE(engine.WaitForProgress(first, 1));
    EngineRecorder second;
    const std::uint32_t intruder =
        second.Start(server.Url("/file.bin"), shared, 8, 20);  // CreateTask + StartTask
    EXPECT_EQ(second.WaitForEnd(intruder).code, nimbradl::kErrorFileLocked);
    server.Control(R"({"clear_rules": true})");
    const EngineRecorder::Event end = engine.WaitForEnd(first);
    EXPECT_EQ(end.kind, nimbradl::kNotifyComplete) << "error code " << end.code;
    EXPECT_EQ(testsupport::Md5OfFile(shared), md5);
}

TEST_F(EngineHostileTest, SaveNameWithSubFoldersCreatesThem) {
    const fs::path target = downloadDir / "maps" / "deep" / "level1.pak";
    const std::uint32_t handle = Start(server.Url("/file.bin"), target, kFileSize, md5);
    EXPECT_EQ(engine.WaitForEnd(handle).kind, nimbradl::kNotifyComplete);
    EXPECT_EQ(testsupport::Md5OfFile(target), md5);
    struct stat info {};
    ASSERT_EQ(::stat((downloadDir / "maps").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777 & ~0022u, 0755u & ~0022u);
}

// Names in the download folder may have been planted by someone else: the
// engine writes through none of them, and nothing outside the folder changes.
TEST_F(EngineHostileTest, PlantedNamesAreNeverFollowed) {
    testsupport::TempDir outside;
    const fs::path victim = outside / "bashrc";
    std::ofstream(victim, std::ios::binary) << "export PATH=/usr/bin\n";
    const std::string victimMd5 = testsupport::Md5OfFile(victim);
    const fs::path absent = outside / "absent";  // a dangling link's target

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;  // plants at the given path
    };
    const Case atPartial[] = {
        {"link to a file", [&](const fs::path& p) { fs::create_symlink(victim, p); }},
        {"dangling link", [&](const fs::path& p) { fs::create_symlink(absent, p); }},
        {"hard link", [&](const fs::path& p) { fs::create_hard_link(victim, p); }},
        {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    int index = 0;
    for (const Case& c : atPartial) {
        SCOPED_TRACE(std::string("at the partial name: ") + c.name);
        const fs::path target = downloadDir / ("partial" + std::to_string(index++) + ".bin");
        c.plant(Partial(target));
        const std::uint32_t handle = Start(server.Url("/file.bin"), target, kFileSize, md5);
        const EngineRecorder::Event end = engine.WaitForEnd(handle);
        EXPECT_EQ((Outcome{end.kind, end.code}), Error(nimbradl::kErrorTargetExists));
        EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "no final file";
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(Partial(target))) &&
                     fs::hard_link_count(Partial(target)) == 1)
            << "the planted name stays what it was";
    }

    // At the final name the finished file replaces the link itself.
    const Case atFinal[] = {
        {"link to a file", [&](const fs::path& p) { fs::create_symlink(victim, p); }},
        {"dangling link", [&](const fs::path& p) { fs::create_symlink(absent, p); }},
    };
    for (const Case& c : atFinal) {
        SCOPED_TRACE(std::string("at the final name: ") + c.name);
        const fs::path target = downloadDir / ("final" + std::to_string(index++) + ".bin");
        c.plant(target);
        const std::uint32_t handle = Start(server.Url("/file.bin"), target, kFileSize, md5);
        const EngineRecorder::Event end = engine.WaitForEnd(handle);
        EXPECT_EQ((Outcome{end.kind, end.code}), kComplete);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        EXPECT_EQ(testsupport::Md5OfFile(target), md5);
    }

    EXPECT_EQ(testsupport::Md5OfFile(victim), victimMd5);
    EXPECT_EQ(fs::hard_link_count(victim), 2u) << "only the planted hard link";
    EXPECT_FALSE(fs::exists(absent));
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.Path()), fs::directory_iterator{}), 1);
}

TEST_F(EngineHostileTest, OnlyHttpAndHttpsAreFetched) {
    const fs::path target = downloadDir / "ftp.bin";
    const std::uint32_t handle = Start("ftp://127.0.0.1/file.bin", target, 0, "");
    EXPECT_EQ(engine.WaitForEnd(handle).kind, nimbradl::kNotifyBadUrl);
    EXPECT_FALSE(fs::exists(Partial(target))) << "no file is touched for another scheme";
}

// HTTPS with a certificate trusted only through CURL_CA_BUNDLE, and a redirect
// from it to plain HTTP. No engine runs while the environment changes.
TEST(EngineTransportTest, CaBundleFromTheEnvironmentAndNoRedirectFromHttpsToHttp) {
    if (testsupport::RunProgram({"openssl", "version"}) != 0) {
        GTEST_SKIP() << "the openssl program is needed to make a certificate";
    }
    testsupport::TempDir serverDir;
    testsupport::TempDir downloadDir;
    const std::string md5 = testsupport::WriteRandomFile(serverDir / "file.bin", 1u << 20, 12);
    const fs::path cert = serverDir / "cert.pem";
    const fs::path key = serverDir / "key.pem";
    ASSERT_EQ(testsupport::RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                       "-keyout", key.string(), "-out", cert.string(), "-subj",
                                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                       "-days", "1"}),
              0);
    testsupport::FileServer plain(serverDir.Path());
    testsupport::FileServer tls(serverDir.Path(),
                                {"--tls-cert", cert.string(), "--tls-key", key.string()}, "https");
    ::setenv("CURL_CA_BUNDLE", cert.c_str(), 1);
    std::optional<EngineRecorder> engine;
    engine.emplace();
    ::unsetenv("CURL_CA_BUNDLE");

    const std::uint32_t trusted = engine->Start(tls.Url("/file.bin"), downloadDir / "a.bin");
    EXPECT_EQ(engine->WaitForEnd(trusted).kind, nimbradl::kNotifyComplete);
    EXPECT_EQ(testsupport::Md5OfFile(downloadDir / "a.bin"), md5);

    const std::string toPlain = plain.Url("/file.bin");
    std::string encoded;
    for (const char ch : toPlain) {
        encoded += (ch == ':'   ? std::string("%3A")
                    : ch == '/' ? std::string("%2F")
                                : std::string(1, ch));
    }
    const std::uint32_t downgraded =
        engine->Start(tls.Url("/file.bin?redirect_to=" + encoded), downloadDir / "b.bin");
    EXPECT_EQ(engine->WaitForEnd(downgraded).kind, nimbradl::kNotifyBadUrl);
    EXPECT_FALSE(fs::exists(downloadDir / "b.bin"));
    EXPECT_EQ(plain.Requests("/file.bin"), 0) << "nothing was fetched in plain text";
}

}  // namespace
