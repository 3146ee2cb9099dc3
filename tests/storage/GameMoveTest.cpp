// The room rule and the move of the game, on real folders: one file system
// (the temp folder) and, where the machine has one, a second (/dev/shm, a
// tmpfs) for copies across file systems.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "config/GameMove.h"
#include "config/StorageRoom.h"
#include "tests/storage/StorageTestSupport.h"

namespace ferrovane {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::WriteWholeFile;

std::string Md5Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        static constexpr char kHex[] = "0123456789abcdef";
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

tagConfigTask Task(const std::string& name, const std::string& content) {
    tagConfigTask task;
    task.url = "http://h/" + name;
    task.save_name = name;
    task.file_size = content.size();
    task.md5 = Md5Hex(content);
    return task;
}

tagRegTask Booked(const std::string& name, std::uint64_t size, TaskStatus status) {
    tagRegTask task;
    task.url = "http://h/" + name;
    task.file_name = name;
    task.file_size = size;
    task.task_status = status;
    return task;
}

std::string Folder(const fs::path& path) { return MoveFolderName(path.string()); }

TEST(StorageRoomTest, WhatEachTaskStillNeeds) {
    testing::TempFolder folder;
    const std::string dir = Folder(folder.Path());
    constexpr std::uint64_t kSize = 4 << 20;
    // A partial file reserved whole (as the engine reserves it), and one that
    // holds only its first megabyte (a file system without reservation).
    {
        const int reserved = ::open((dir + "reserved.pak.ttd").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(reserved, 0);
        ASSERT_EQ(::posix_fallocate(reserved, 0, kSize + 4096), 0);
        ::close(reserved);
        WriteWholeFile(dir + "sparse.pak.ttd", std::string(1 << 20, 'x'));
        fs::resize_file(dir + "sparse.pak.ttd", kSize);
    }
    struct Case {
        const char* name;
        tagRegTask task;
        std::uint64_t lowest;
        std::uint64_t highest;
    } cases[] = {
        {"complete", Booked("done.pak", kSize, TaskStatus::Complete), 0, 0},
        {"size unknown", Booked("unknown.pak", 0, TaskStatus::NotStarted), 0, 0},
        {"not started", Booked("new.pak", kSize, TaskStatus::NotStarted), kSize + kRoomPerNewFile,
         kSize + kRoomPerNewFile},
        {"damaged: the replacement needs it all",
         Booked("bad.pak", kSize, TaskStatus::DigestFailed), kSize, kSize + kRoomPerNewFile},
        {"reserved whole", Booked("reserved.pak", kSize, TaskStatus::Partial), 0, 0},
        {"sparse", Booked("sparse.pak", kSize, TaskStatus::Partial), kSize - (1 << 20) - 65536,
         kSize - (1 << 20)},
    };
    for (const Case& c : cases) {
        const std::uint64_t needed = BytesStillNeeded(c.task, dir);
        EXPECT_GE(needed, c.lowest) << c.name;
        EXPECT_LE(needed, c.highest) << c.name;
    }
    const RoomCheck nothing = CheckRoom({Booked("done.pak", kSize, TaskStatus::Complete)}, dir);
    EXPECT_EQ(nothing.needed, 0u);
    EXPECT_TRUE(nothing.Enough());
    const RoomCheck some = CheckRoom({Booked("new.pak", kSize, TaskStatus::NotStarted)}, dir);
    EXPECT_EQ(some.needed, kSize + kRoomPerNewFile + kRoomReserve) << "the reserve is added";
    EXPECT_TRUE(some.known);
    // A folder not made yet answers for the file system it will be on.
    EXPECT_TRUE(AvailableBytes(dir + "not/made/yet/").has_value());
    const RoomCheck huge = CheckRoomFor(std::uint64_t{1} << 62, dir + "not/made/yet/");
    EXPECT_FALSE(huge.Enough());
}

TEST(GameMoveTest, PendingMovesReadBackAndNothingElseIsTakenForOne) {
    const PendingMove move{"/home/p/Game/", "/media/d:1/Game 2/"};
    EXPECT_EQ(DecodePendingMove(EncodePendingMove(move)), move);
    for (const char* bad : {"", ":", "x:/a//b/", "99:/a/", "3:/a/", "4:a/b//c/", "3:/a/b/"}) {
        EXPECT_EQ(DecodePendingMove(bad), std::nullopt) << bad;
    }
}

class MoveRecorder : public IMoveBook, public IMoveObserver {
public:
    bool BeginMove(const PendingMove& move) override {
        std::lock_guard lock(m_lock);
        calls.push_back("begin " + move.from + " " + move.to);
        return true;
    }
    bool SwitchToMovedFolder(const std::string& folder) override {
        std::lock_guard lock(m_lock);
        calls.push_back("switch " + folder);
        return true;
    }
    void EndMove() override {
        std::lock_guard lock(m_lock);
        calls.push_back("end");
    }
    void OnMoveProgress(const MoveProgress& progress) override {
        std::lock_guard lock(m_lock);
        last = progress;
    }
    void OnMoveDone(const MoveResult& done) override {
        std::lock_guard lock(m_lock);
        result = done;
        finished = true;
        m_done.notify_all();
    }
    bool WaitDone() {
        std::unique_lock lock(m_lock);
        return m_done.wait_for(lock, std::chrono::seconds(30), [this] { return finished; });
    }

    std::vector<std::string> calls;
    MoveProgress last;
    MoveResult result;
    bool finished = false;

private:
    std::mutex m_lock;
    std::condition_variable m_done;
};

MoveResult RunMove(const std::vector<tagConfigTask>& tasks, const std::string& from,
                   const std::string& to, MoveRecorder& recorder,
                   std::optional<PendingMove> pending = std::nullopt) {
    CGameMove move(tasks, from, to, std::move(pending), recorder, recorder);
    move.Start();
    EXPECT_TRUE(recorder.WaitDone());
    return recorder.result;
}

// Refusals, each before anything changes: no booking, no folder made, no file touched.
TEST(GameMoveTest, RefusalsChangeNothing) {
    testing::TempFolder root;
    const std::string game = Folder(root / "game");
    const std::vector<tagConfigTask> tasks = {Task("a.pak", "aaaa"), Task("b.pak", "bbbbbb")};
    WriteWholeFile(game + "a.pak", "aaaa");
    WriteWholeFile(game + "b.pak.ttd", "partial");
    WriteWholeFile(Folder(root / "foreign") + "b.pak.ttd", "another file");
    WriteWholeFile(Folder(root / "sameNameOtherKind") + "a.pak.ttd", "a partial beside");
    WriteWholeFile(root / "a-file", "not a folder");
    struct Case {
        const char* name;
        std::string to;
        MoveRefusal refusal;
        std::string inTheWay;
    } cases[] = {
        {"the folder itself", game, MoveRefusal::SameFolder, ""},
        {"inside it", game + "sub/deeper", MoveRefusal::Inside, ""},
        {"around it", root.Path().string(), MoveRefusal::Contains, ""},
        {"a file", (root / "a-file").string(), MoveRefusal::NotUsable, ""},
        {"another partial file", Folder(root / "foreign"), MoveRefusal::ForeignFile, "b.pak.ttd"},
        {"a partial beside a complete file", Folder(root / "sameNameOtherKind"),
         MoveRefusal::ForeignFile, "a.pak.ttd"},
    };
    for (const Case& c : cases) {
        MoveRecorder recorder;
        const MoveResult result = RunMove(tasks, game, c.to, recorder);
        EXPECT_EQ(result.outcome, MoveOutcome::Refused) << c.name;
        EXPECT_EQ(result.plan.refusal, c.refusal) << c.name;
        EXPECT_EQ(result.plan.refusalName, c.inTheWay) << c.name;
        EXPECT_TRUE(recorder.calls.empty()) << c.name;
        EXPECT_EQ(ReadWholeFile(game + "a.pak"), "aaaa");
        EXPECT_EQ(ReadWholeFile(game + "b.pak.ttd"), "partial");
        EXPECT_FALSE(fs::exists(game + "sub")) << c.name;
        EXPECT_FALSE(fs::exists(Folder(root / "foreign") + kMoveStagingFolder)) << c.name;
    }
}

// One file system: every game file and partial file renamed, the player's
// own file and a link left, the booking in order: begin, switch, end.
TEST(GameMoveTest, OnOneFileSystemTheFilesAreRenamed) {
    testing::TempFolder root;
    const std::string game = Folder(root / "game");
    const std::string to = Folder(root / "new" / "place");
    const std::vector<tagConfigTask> tasks = {Task("a.pak", "aaaa"), Task("data/b.pak", "bbbbbb"),
                                              Task("c.pak", "cc"), Task("link.pak", "l")};
    WriteWholeFile(game + "a.pak", "aaaa");
    WriteWholeFile(game + "data/b.pak.ttd", "partial");
    WriteWholeFile(game + "savegame.dat", "the player's");
    fs::create_symlink(game + "a.pak", game + "link.pak");
    struct stat before {};
    ASSERT_EQ(::stat((game + "a.pak").c_str(), &before), 0);
    MoveRecorder recorder;
    const MoveResult result = RunMove(tasks, game, to, recorder);
    ASSERT_EQ(result.outcome, MoveOutcome::Done) << result.failedName;
    EXPECT_TRUE(result.plan.sameFileSystem);
    EXPECT_EQ(ReadWholeFile(to + "a.pak"), "aaaa");
    EXPECT_EQ(ReadWholeFile(to + "data/b.pak.ttd"), "partial");
    struct stat after {};
    ASSERT_EQ(::stat((to + "a.pak").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "renamed, not copied";
    EXPECT_FALSE(fs::exists(game + "a.pak"));
    EXPECT_FALSE(fs::exists(game + "data")) << "the game's emptied folder goes";
    EXPECT_EQ(ReadWholeFile(game + "savegame.dat"), "the player's");
    EXPECT_TRUE(fs::is_symlink(game + "link.pak")) << "a link is not the game's file";
    EXPECT_FALSE(fs::exists(to + kMoveStagingFolder));
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{"begin " + game + " " + to, "switch " + to, "end"}));
}

// A copy already in the destination (the same bytes) stays and is not copied
// again; the old one goes after the switch.
TEST(GameMoveTest, TheSameFileInTheDestinationIsTakenAsPlaced) {
    testing::TempFolder root;
    const std::string game = Folder(root / "game");
    const std::string to = Folder(root / "copy");
    const std::vector<tagConfigTask> tasks = {Task("a.pak", "aaaa")};
    WriteWholeFile(game + "a.pak", "aaaa");
    WriteWholeFile(to + "a.pak", "aaaa");
    MoveRecorder recorder;
    const MoveResult result = RunMove(tasks, game, to, recorder);
    ASSERT_EQ(result.outcome, MoveOutcome::Done);
    ASSERT_EQ(result.plan.entries.size(), 1u);
    EXPECT_TRUE(result.plan.entries[0].placed);
    EXPECT_FALSE(fs::exists(game + "a.pak"));
    EXPECT_EQ(ReadWholeFile(to + "a.pak"), "aaaa");
}

// Across file systems (the temp folder to /dev/shm): copies checked and
// placed, a file damaged before the move moves as it is, a stop leaves the
// old folder whole and a half copy only in the staging folder, and the same
// move (booked) goes on without copying what it placed.
TEST(GameMoveTest, AcrossFileSystemsCopiesAreCheckedAndAStoppedMoveGoesOn) {
    struct stat shm {};
    struct stat tmp {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system to write to";
    testing::TempFolder root;
    char shmPattern[] = "/dev/shm/ferrovane-move-XXXXXX";
    ASSERT_NE(::mkdtemp(shmPattern), nullptr);
    const fs::path shmFolder = shmPattern;
    struct RemoveAfter {
        fs::path path;
        ~RemoveAfter() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removeAfter{shmFolder};
    const std::string game = Folder(root / "game");
    const std::string to = Folder(shmFolder / "game");
    const std::string big(8 << 20, 'b');
    const std::vector<tagConfigTask> tasks = {Task("a.pak", "aaaa"), Task("big.pak", big),
                                              Task("damaged.pak", "good bytes"),
                                              Task("p.pak", std::string(100, 'p'))};
    WriteWholeFile(game + "a.pak", "aaaa");
    WriteWholeFile(game + "big.pak", big);
    WriteWholeFile(game + "damaged.pak", "bad! bytes");
    WriteWholeFile(game + "p.pak.ttd", "half of it and a resume record");

    // Stopped at its first progress report: nothing switched, the old folder whole.
    {
        struct StopAtFirstProgress : MoveRecorder {
            CGameMove* move = nullptr;
            void OnMoveProgress(const MoveProgress& progress) override {
                MoveRecorder::OnMoveProgress(progress);
                if (progress.bytesDone > 0 && move) move->Stop();
            }
        } stopper;
        CGameMove move(tasks, game, to, std::nullopt, stopper, stopper);
        stopper.move = &move;
        move.Start();
        ASSERT_TRUE(stopper.WaitDone());
        EXPECT_EQ(stopper.result.outcome, MoveOutcome::Stopped);
        EXPECT_EQ(stopper.calls, std::vector<std::string>{"begin " + game + " " + to});
        for (const auto& task : tasks)
            EXPECT_TRUE(fs::exists(game + task.save_name) ||
                        fs::exists(game + task.save_name + ".ttd"));
        // What the destination holds under game names is only ever a checked copy.
        for (const auto& task : tasks) {
            if (fs::exists(to + task.save_name)) {
                EXPECT_EQ(ReadWholeFile(to + task.save_name), ReadWholeFile(game + task.save_name));
            }
        }
    }
    MoveRecorder recorder;
    const MoveResult result = RunMove(tasks, game, to, recorder, PendingMove{game, to});
    ASSERT_EQ(result.outcome, MoveOutcome::Done) << result.failedName << " " << result.error;
    EXPECT_FALSE(result.plan.sameFileSystem);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"switch " + to, "end"}))
        << "the booked move goes on: no second booking";
    EXPECT_EQ(ReadWholeFile(to + "big.pak"), big);
    EXPECT_EQ(ReadWholeFile(to + "damaged.pak"), "bad! bytes") << "moved as it was";
    EXPECT_EQ(ReadWholeFile(to + "p.pak.ttd"), "half of it and a resume record");
    for (const auto& task : tasks) {
        EXPECT_FALSE(fs::exists(game + task.save_name)) << task.save_name;
        EXPECT_FALSE(fs::exists(game + task.save_name + ".ttd")) << task.save_name;
    }
    EXPECT_FALSE(fs::exists(to + kMoveStagingFolder));
    EXPECT_LE(recorder.result.bytesCopied, big.size() + 200) << "placed files not copied again";
}

}  // namespace
}  // namespace ferrovane
