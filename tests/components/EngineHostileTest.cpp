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
        // Ends when the retry budget is spent, over the engine's own back-off.
        bool throughBudget = false;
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
        // Each answer the whole file, cut at its end: the fourth passes three times the size.
        {"Content-Length beyond the body, nothing known", "?norange=1&long_length=100&nodigest=1",
         kNothing, Error(nimbradl::kErrorFetchBound), true},
        {"Content-Length beyond each range's body", "?long_length=100", kBoth, kComplete},
        // Cannot be resumed: every attempt would start from nothing again.
        {"cut HTTP/1.0 body, size known", "?http10_cut=1000000", kSize,
         Error(nimbradl::kErrorFetchBound), true, true},
        {"cut HTTP/1.0 body, md5 known", "?http10_cut=1000000", kMd5,
         Error(nimbradl::kErrorDigestMismatch), true},
        {"gzip body twice, then the file", "?gzip=1&times=2", kBoth, kComplete},
        {"gzip body always", "?gzip=1&nodigest=1", kNothing, Kind(nimbradl::kNotifyServerError),
         false, true},
        {"body without end, size known", "?endless=1", kSize, Error(nimbradl::kErrorSizeMismatch),
         true},
        {"trailing bytes after every 206 body", "?trailing=7", kBoth, kComplete},
        {"redirect to ftp://", "?redirect_to=ftp%3A%2F%2F127.0.0.1%2Ffile.bin", kBoth,
         Kind(nimbradl::kNotifyBadUrl), true},
        {"redirect to file://", "?redirect_to=file%3A%2F%2F%2Fetc%2Fpasswd", kNothing,
         Kind(nimbradl::kNotifyBadUrl), true},
        {"503 burst on the parallel ranges", "?status=503&after=1&times=8", kBoth, kComplete},
        {"503 for ever", "?status=503", kBoth, Kind(nimbradl::kNotifyServerError), false, true},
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
        if (c.throughBudget) {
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

// Bytes this process has handed to write() and pwrite() (/proc/self/io): the
// engine's writes to its partial files, and a few log lines.
std::uint64_t BytesWrittenByThisProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "wchar:") return value;
    }
    return 0;
}

// Servers that would have the engine write or fetch without end. Each file
// ends with its error within its bound: what it wrote (this process's writes
// meanwhile) and what the server sent for it are recorded and checked; a
// truthful file downloads after them all. The cap of a file of unknown size
// is 8 MiB in this engine (the init block's), so no case writes gigabytes.
TEST(EngineBoundsTest, EachFileEndsWithinItsBoundAndTheOthersComplete) {
    constexpr std::uint64_t MiB = 1 << 20;
    constexpr std::int32_t kCapMiB = 8;
    constexpr std::uint64_t kCap = kCapMiB * MiB;
    // What the sockets may hold when the engine hangs up (counted as sent by
    // the server, never received), and a few log lines of this process.
    constexpr std::uint64_t kInFlight = 16 * MiB;
    constexpr std::uint64_t kStrayWrites = 64 << 10;
    constexpr std::uint64_t kHuge = std::uint64_t{1} << 50;
    testsupport::TempDir serverDir;
    testsupport::TempDir downloadDir;
    const std::string bigMd5 = testsupport::WriteRandomFile(serverDir / "big.bin", kFileSize, 21);
    const std::string smallMd5 = testsupport::WriteRandomFile(serverDir / "small.bin", 2 * MiB, 22);
    testsupport::FileServer server(serverDir.Path());
    EngineRecorder engine(testsupport::kShortBackoff, kCapMiB);
    struct Case {
        const char* name;
        std::string path;  // on the server, with its fault
        std::uint64_t listedSize;
        Outcome outcome;
        std::uint64_t mostWritten;
        std::uint64_t mostFetched;
    };
    const std::string huge = std::to_string(kHuge);
    const Case cases[] = {
        {"listed size 0, a body without end", "/big.bin?endless=1", 0,
         Error(nimbradl::kErrorFetchBound), kCap, kCap + kInFlight},
        {"listed size 0, a huge Content-Length", "/big.bin?length=" + huge, 0,
         Error(nimbradl::kErrorFetchBound), 0, kInFlight},
        {"listed size, a huge Content-Length", "/big.bin?length=" + huge, kFileSize,
         Error(nimbradl::kErrorSizeMismatch), 0, kInFlight},
        {"listed size 0, a range that ends past its total", "/big.bin?past_total=1", 0,
         Error(nimbradl::kErrorRangeBeyondLength), 0, kInFlight},
        {"listed size, a range that ends past its total", "/big.bin?past_total=1", kFileSize,
         Error(nimbradl::kErrorRangeBeyondLength), 0, kInFlight},
        // 64 KiB, 128 KiB ... : six answers (1 + 2 + ... + 6 steps), nothing
        // kept, the budget spent; each answer is written from the start again.
        {"each answer cut a little later, ranges ignored", "/small.bin?grow_cut=65536", 2 * MiB,
         Error(nimbradl::kErrorFetchBound), 21 * 65536, 21 * 65536},
        {"the same with nothing listed", "/small.bin?grow_cut=131072", 0,
         Error(nimbradl::kErrorFetchBound), 21 * 131072, 21 * 131072},
        // 1.5 MiB, 3 MiB ... of 9 MiB: three times the size is reached first.
        {"each answer cut later, near the end", "/big.bin?grow_cut=1572864", kFileSize,
         Error(nimbradl::kErrorFetchBound), 3 * kFileSize, 3 * kFileSize + kInFlight},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Control(R"({"reset_stats": true})");
        const fs::path target = downloadDir / ("bound" + std::to_string(index++) + ".bin");
        const std::uint64_t writtenBefore = BytesWrittenByThisProcess();
        nimbradl::NimbraEngine& e = engine.Engine();
        const std::uint32_t handle =
            e.CreateTask(server.Url(c.path).c_str(), target.c_str(), 1, "", 0);
        ASSERT_NE(handle, 0u);
        ASSERT_EQ(e.ExpectTask(handle, c.listedSize, ""), 1);
        e.StartTask(handle);
        e.TuneTask(handle, 8, 20);
        const EngineRecorder::Event end = engine.WaitForEnd(handle, 60s);
        e.RemoveTask(handle);
        const std::uint64_t written = BytesWrittenByThisProcess() - writtenBefore;
        const std::string served = c.path.substr(0, c.path.find('?'));
        const std::uint64_t fetched = server.BytesSent(served);
        std::cout << c.name << ": written " << written << ", sent by the server " << fetched
                  << ", requests " << server.Requests(served) << "\n";
        EXPECT_EQ((Outcome{end.kind, end.code}), c.outcome);
        EXPECT_LE(written, c.mostWritten + kStrayWrites);
        EXPECT_LE(fetched, c.mostFetched);
        EXPECT_FALSE(fs::exists(target)) << "nothing unverified under the final name";
        EXPECT_FALSE(fs::exists(Partial(target))) << "no bytes of a file that cannot be resumed";
    }
    // The engine and the disk serve the next file as ever.
    const std::uint32_t truthful = engine.Start(server.Url("/small.bin"), downloadDir / "ok.bin");
    EXPECT_EQ(engine.WaitForEnd(truthful).kind, nimbradl::kNotifyComplete);
    EXPECT_EQ(testsupport::Md5OfFile(downloadDir / "ok.bin"), smallMd5);
    (void)bigMd5;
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

// With the download folder named (SetTaskFolder, as the program does), every
// level of a save name below it is walked, never followed: a link planted in
// place of a sub-folder (or a file there) ends that task with code 18 and
// nothing is written outside; missing levels are made; a planted name at the
// partial file stops that file only. The truthful file beside them completes.
TEST_F(EngineHostileTest, NoLinkBelowTheNamedFolderIsFollowed) {
    testsupport::TempDir outside;
    fs::create_directory_symlink(outside.Path(), downloadDir / "maps");
    fs::create_directories(downloadDir / "data");
    fs::create_directory_symlink(outside.Path(), downloadDir / "data" / "deep");
    std::ofstream(downloadDir / "plain") << "a file where a folder should be";
    fs::create_directories(downloadDir / "pipes");
    ASSERT_EQ(::mkfifo((downloadDir / "pipes" / "p.pak.ttd").c_str(), 0600), 0);
    struct Case {
        const char* saveName;
        Outcome outcome;
    };
    const Case cases[] = {
        {"maps/level1.pak", Error(nimbradl::kErrorTargetExists)},
        {"data/deep/level2.pak", Error(nimbradl::kErrorTargetExists)},
        {"plain/level3.pak", Error(nimbradl::kErrorTargetExists)},
        {"pipes/p.pak", Error(nimbradl::kErrorTargetExists)},
        {"new/made/level4.pak", kComplete},
        {"ok.bin", kComplete},
    };
    nimbradl::NimbraEngine& e = engine.Engine();
    const std::string folder = downloadDir.Path().string() + "/";
    std::vector<std::uint32_t> handles;
    for (const Case& c : cases) {
        const std::string url = server.Url("/file.bin");
        const std::string path = folder + c.saveName;
        const std::uint32_t handle = e.CreateTask(url.c_str(), path.c_str(), 1, "", 0);
        ASSERT_NE(handle, 0u);
        EXPECT_EQ(e.ExpectTask(handle, kFileSize, md5.c_str()), 1);
        EXPECT_EQ(e.SetTaskFolder(handle, folder.c_str()), 1) << c.saveName;
        e.StartTask(handle);
        e.TuneTask(handle, 4, 20);
        handles.push_back(handle);
    }
    for (std::size_t i = 0; i < handles.size(); ++i) {
        SCOPED_TRACE(cases[i].saveName);
        const EngineRecorder::Event end = engine.WaitForEnd(handles[i]);
        EXPECT_EQ((Outcome{end.kind, end.code}), cases[i].outcome);
        if (cases[i].outcome == kComplete) {
            EXPECT_EQ(testsupport::Md5OfFile(downloadDir / cases[i].saveName), md5);
        }
    }
    EXPECT_TRUE(fs::is_empty(outside.Path())) << "nothing was written outside the folder";
    EXPECT_TRUE(fs::is_symlink(downloadDir / "maps")) << "the planted link is left as it is";
    EXPECT_EQ(fs::status(downloadDir / "pipes" / "p.pak.ttd").type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(downloadDir / "new" / "made")));

    // Names that are not below the folder are refused, and nothing changes.
    const std::string url = server.Url("/file.bin");
    const std::string inside = folder + "x.bin";
    const std::uint32_t handle = e.CreateTask(url.c_str(), inside.c_str(), 1, "", 0);
    for (const std::string& other : {std::string("/elsewhere/"), folder + "x.bin", folder + "x",
                                     downloadDir.Path().parent_path().string() + "/ferrovane"}) {
        EXPECT_EQ(e.SetTaskFolder(handle, other.c_str()), 0) << other;
    }
    for (const char* path : {"../escape.bin", "sub/../../escape.bin"}) {
        const std::string climbing = folder + path;
        const std::uint32_t other = e.CreateTask(url.c_str(), climbing.c_str(), 1, "", 0);
        EXPECT_EQ(e.SetTaskFolder(other, folder.c_str()), 0) << path;
        e.RemoveTask(other);
    }
    EXPECT_EQ(e.SetTaskFolder(handle, nullptr), 0);
    EXPECT_EQ(e.SetTaskFolder(handle, downloadDir.Path().c_str()), 1) << "without the last '/'";
    e.StartTask(handle);
    EXPECT_EQ(e.SetTaskFolder(handle, folder.c_str()), 0) << "already started";
    EXPECT_EQ(engine.WaitForEnd(handle).kind, nimbradl::kNotifyComplete);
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

// The caller's bytes in a partial file without a record (a new version
// patched from older files): only the rest is fetched; bytes the preset
// lies about fail the digest and the whole file is fetched once more.
TEST_F(EngineHostileTest, PresetBytesAreKeptAndOnlyTheRestIsFetched) {
    std::string bytes;
    {
        std::ifstream in(serverDir / "file.bin", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_EQ(bytes.size(), kFileSize);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps = {
        {1 << 20, (1 << 20) + 80 * 1024},
        {5 << 20, (5 << 20) + 100 * 1024},
        {kFileSize - 10, kFileSize}};
    struct Case {
        const char* name;
        bool lie;  // one preset byte is wrong
        std::uint64_t mostSent;
        std::uint64_t leastSent;
    };
    const std::uint64_t gapBytes = 80 * 1024 + 100 * 1024 + 10;
    const Case cases[] = {
        {"true preset", false, gapBytes + 1, gapBytes},
        {"a wrong byte in the preset", true, kFileSize + gapBytes + 1, kFileSize}};
    nimbradl::NimbraEngine& e = engine.Engine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = downloadDir / (std::string(c.lie ? "lie" : "true") + ".bin");
        std::string partial = bytes;
        std::vector<std::uint64_t> present;
        std::uint64_t at = 0;
        for (const auto& [begin, end] : gaps) {
            for (std::uint64_t i = begin; i < end; ++i) partial[i] = 0;
            if (begin > at) present.insert(present.end(), {at, begin});
            at = end;
        }
        if (c.lie) partial[3 << 20] = static_cast<char>(partial[3 << 20] ^ 0x5A);
        {
            std::ofstream out(Partial(target), std::ios::binary);
            out.write(partial.data(), static_cast<std::streamsize>(partial.size()));
        }
        server.Control(R"({"reset_stats": true})");
        const std::string url = server.Url("/file.bin");
        const std::uint32_t handle = e.CreateTask(url.c_str(), target.c_str(), 1, "", 0);
        ASSERT_NE(handle, 0u);
        ASSERT_EQ(e.ExpectTask(handle, kFileSize, md5.c_str()), 1);
        ASSERT_EQ(
            e.PresetTask(handle, present.data(), static_cast<std::uint32_t>(present.size() / 2)),
            1);
        e.StartTask(handle);
        e.TuneTask(handle, 8, 20);
        const EngineRecorder::Event end = engine.WaitForEnd(handle);
        EXPECT_EQ((Outcome{end.kind, end.code}), kComplete);
        EXPECT_EQ(testsupport::Md5OfFile(target), md5);
        const std::uint64_t sent = server.BytesSent("/file.bin");
        EXPECT_LE(sent, c.mostSent);
        EXPECT_GE(sent, c.leastSent);
    }

    // Bad arguments change nothing: a reversed or empty range, too many, a started task.
    const std::string url = server.Url("/file.bin");
    const fs::path target = downloadDir / "args.bin";
    const std::uint32_t handle = e.CreateTask(url.c_str(), target.c_str(), 1, "", 0);
    const std::uint64_t reversed[] = {10, 5};
    const std::uint64_t empty[] = {7, 7};
    EXPECT_EQ(e.PresetTask(handle, reversed, 1), 0);
    EXPECT_EQ(e.PresetTask(handle, empty, 1), 0);
    EXPECT_EQ(e.PresetTask(handle, nullptr, 1), 0);
    EXPECT_EQ(e.PresetTask(handle, reversed, nimbradl::kMaxPresetRanges + 1), 0);
    EXPECT_EQ(e.PresetTask(handle + 100, nullptr, 0), 0) << "unknown handle";
    e.StartTask(handle);
    EXPECT_EQ(e.PresetTask(handle, nullptr, 0), 0) << "already started";
    EXPECT_EQ(engine.WaitForEnd(handle).kind, nimbradl::kNotifyComplete);
}
