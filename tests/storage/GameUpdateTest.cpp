// A new version taken over the old game: the rules of config/GameUpdate.h on
// real folders, and the configuration module taking a server's new list over
// a complete game, stopped half way and started again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/GameUpdate.h"
#include "storage/ConfigKeys.h"
#include "tests/storage/ConfigModuleTestSupport.h"
#include "tests/support/Await.h"

namespace ferrovane {
namespace {

namespace fs = std::filesystem;
using testing::Md5Hex;
using testing::ReadWholeFile;
using testing::WriteWholeFile;

tagConfigTask Listed(const std::string& name, const std::string& bytes) {
    tagConfigTask task;
    task.url = "http://h/v2/" + name;
    task.save_name = name;
    task.file_size = bytes.size();
    task.md5 = Md5Hex(bytes);
    task.version_id = "2.0";
    return task;
}

OldFile OldOf(const std::string& name, const std::string& bytes) {
    return {name, bytes.size(), Md5Hex(bytes)};
}

// ---------------------------------------------------------------- the stored old list

TEST(GameUpdateList, StoredListReadsBackAndHostileLinesAreSkipped) {
    const std::vector<OldFile> files = {
        OldOf("a.pak", "aaaa"), OldOf("sub/b.pak", "bb"), {"no-digest.bin", 7, ""}};
    EXPECT_EQ(DecodeOldFiles(EncodeOldFiles(files)).size(), 3u);
    const auto back = DecodeOldFiles(EncodeOldFiles(files));
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(back[i].save_name, files[i].save_name);
        EXPECT_EQ(back[i].size, files[i].size);
        EXPECT_EQ(back[i].md5, files[i].md5);
    }
    const std::string md5(32, 'e');
    struct Line {
        std::string text;
        bool read;
    };
    const std::vector<Line> lines = {
        {md5 + " 10 ok.pak", true},
        {"- 10 name with spaces.pak", true},
        {md5.substr(1) + " 10 short-digest.pak", false},
        {std::string(32, 'g') + " 10 not-hex.pak", false},
        {md5 + " -1 negative.pak", false},
        {md5 + " 99999999999999999999999 too-big.pak", false},
        {md5 + " 10x suffix.pak", false},
        {md5 + " 10 ../leaves.pak", false},
        {md5 + " 10 /etc/passwd", false},
        {md5 + " 10 ", false},
        {md5 + " 10", false},
        {"", false},
        {std::string("\0", 1) + " 1 nul", false},
    };
    for (const Line& line : lines)
        EXPECT_EQ(DecodeOldFiles(line.text + "\n").size(), line.read ? 1u : 0u) << line.text;
    // A list far longer than any game is read up to its bound.
    std::string huge;
    for (std::size_t i = 0; i < kMaxOldFiles + 10; ++i) huge += "- 1 x\n";
    EXPECT_EQ(DecodeOldFiles(huge).size(), kMaxOldFiles);
    EXPECT_EQ(OldFilesOf({Listed("../out", "x"), Listed("in", "y")}).size(), 1u);
}

TEST(GameUpdateList, WhatAnUpdateFetchesAtMostLeavesOutWhatThePlayerHas) {
    const std::vector<tagConfigTask> current = {Listed("a.pak", "aaaa"), Listed("b.pak", "bbbbbb")};
    tagConfigTask upper = Listed("moved/b.pak", "bbbbbb");
    for (char& c : upper.md5) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(UpdateFetchAtMost({Listed("a.pak", "aaaa"), upper, Listed("c.pak", "ccc"),
                                 Listed("a2.pak", "aaab")},
                                current),
              3u + 4u)
        << "the moved file and the kept one are not fetched";
    EXPECT_EQ(UpdateFetchAtMost({}, current), 0u);
}

// ---------------------------------------------------------------- reuse on a real folder

class GameUpdateFolder : public ::testing::Test {
protected:
    void SetUp() override { folder = (work.Path() / "game").string() + "/"; }
    fs::path At(const std::string& name) const { return fs::path(folder) / name; }
    void Put(const std::string& name, const std::string& bytes) { WriteWholeFile(At(name), bytes); }
    std::map<std::string, ReuseResult> Reuse(const std::vector<tagConfigTask>& fresh,
                                             const std::vector<OldFile>& old) {
        std::map<std::string, ReuseResult> byName;
        const auto results = ReuseVerifiedFiles(fresh, old, folder);
        EXPECT_EQ(results.size(), fresh.size());
        for (std::size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].url, fresh[i].url);
            byName[fresh[i].save_name] = results[i];
        }
        return byName;
    }

    testing::TempFolder work;
    std::string folder;
};

TEST_F(GameUpdateFolder, EachNewFileFindsWhatTheOldGameHolds) {
    const std::string kept(3000, 'k'), moved(5000, 'm'), changed(4000, 'c'), other(4000, 'o');
    const std::string swapA(2000, 'A'), swapB(2000, 'B'), fresh(100, 'n');
    Put("kept.pak", kept);
    Put("old/moved.pak", moved);
    Put("changed.pak", changed);
    Put("swap-a.pak", swapA);
    Put("swap-b.pak", swapB);
    Put("unlisted.pak", moved);  // right bytes, but no file of the old list
    const std::vector<OldFile> old = {OldOf("kept.pak", kept), OldOf("old/moved.pak", moved),
                                      OldOf("changed.pak", changed), OldOf("swap-a.pak", swapA),
                                      OldOf("swap-b.pak", swapB)};
    tagConfigTask noDigest = Listed("changed-no-digest.pak", changed);
    noDigest.md5.clear();
    const std::vector<tagConfigTask> list = {Listed("kept.pak", kept),
                                             Listed("new/place/moved.pak", moved),
                                             Listed("changed.pak", other),
                                             Listed("swap-a.pak", swapB),
                                             Listed("swap-b.pak", swapA),
                                             Listed("fresh.pak", fresh),
                                             Listed("unlisted-copy", moved + "x")};
    auto results = Reuse(list, old);

    EXPECT_EQ(results["kept.pak"].verdict, ReuseVerdict::Kept);
    EXPECT_EQ(results["kept.pak"].hashed, 0u) << "the old list vouches for it";
    EXPECT_EQ(results["new/place/moved.pak"].verdict, ReuseVerdict::Verified);
    EXPECT_EQ(results["new/place/moved.pak"].from, "old/moved.pak");
    EXPECT_EQ(results["new/place/moved.pak"].placed, moved.size());
    EXPECT_TRUE(ReadWholeFile(At("new/place/moved.pak")) == moved);
    EXPECT_TRUE(ReadWholeFile(At("old/moved.pak")) == moved) << "the old game stays whole";
    EXPECT_EQ(results["changed.pak"].verdict, ReuseVerdict::Stale);
    EXPECT_TRUE(ReadWholeFile(At("changed.pak")) == changed) << "replaced only by its download";
    // Two files that swapped their names: each gets the other's bytes.
    EXPECT_EQ(results["swap-a.pak"].verdict, ReuseVerdict::Verified);
    EXPECT_EQ(results["swap-b.pak"].verdict, ReuseVerdict::Verified);
    EXPECT_TRUE(ReadWholeFile(At("swap-a.pak")) == swapB);
    EXPECT_TRUE(ReadWholeFile(At("swap-b.pak")) == swapA);
    EXPECT_EQ(results["fresh.pak"].verdict, ReuseVerdict::Untouched);
    EXPECT_FALSE(fs::exists(At("fresh.pak")));
    EXPECT_EQ(results["unlisted-copy"].verdict, ReuseVerdict::Untouched);
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        EXPECT_NE(entry.path().extension(), kReuseSuffix) << entry.path();

    // Without a digest in the new list, an old file at its name proves nothing.
    Put("changed-no-digest.pak", changed);
    auto again = Reuse({noDigest}, {OldOf("changed-no-digest.pak", changed)});
    EXPECT_EQ(again["changed-no-digest.pak"].verdict, ReuseVerdict::Stale);
    // Run again, the update finds what it did: nothing is put in place twice.
    auto second = Reuse(list, old);
    EXPECT_EQ(second["new/place/moved.pak"].verdict, ReuseVerdict::Verified);
    EXPECT_EQ(second["new/place/moved.pak"].placed, 0u);
    EXPECT_EQ(second["changed.pak"].verdict, ReuseVerdict::Stale);
}

TEST_F(GameUpdateFolder, NoLinkLeadsTheUpdateOutsideTheFolder) {
    const std::string bytes(1000, 'x');
    const fs::path outside = work.Path() / "outside";
    WriteWholeFile(outside / "secret.pak", bytes);
    fs::create_directories(folder);
    // An old name that is a link to a file outside with the wanted bytes, and
    // a sub-folder of the new name that is a link to a folder outside.
    fs::create_symlink(outside / "secret.pak", At("linked.pak"));
    fs::create_symlink(outside, At("sub"));
    Put("real.pak", bytes);
    auto results = Reuse({Listed("from-link.pak", bytes), Listed("sub/into-link.pak", bytes)},
                         {OldOf("linked.pak", bytes)});
    EXPECT_EQ(results["from-link.pak"].verdict, ReuseVerdict::Untouched);
    EXPECT_FALSE(fs::exists(At("from-link.pak")));
    results = Reuse({Listed("sub/into-link.pak", bytes)}, {OldOf("real.pak", bytes)});
    EXPECT_EQ(results["sub/into-link.pak"].verdict, ReuseVerdict::Untouched);
    EXPECT_FALSE(fs::exists(outside / "into-link.pak"));
    EXPECT_FALSE(fs::exists(outside / "into-link.pak.ttr"));

    // The end of the update removes old names, never through a link.
    Put("gone.pak", bytes);
    Put("gone.pak.ttd", "partial");
    Put("new.pak.ttr", "a copy a stopped update left");
    Put("players-own.txt", "mine");
    const std::size_t removed = RetireOldFiles(
        {OldOf("gone.pak", bytes), OldOf("real.pak", bytes), OldOf("sub/secret.pak", bytes)},
        {Listed("real.pak", bytes), Listed("new.pak", bytes)}, folder);
    EXPECT_EQ(removed, 3u);
    EXPECT_FALSE(fs::exists(At("gone.pak")));
    EXPECT_FALSE(fs::exists(At("gone.pak.ttd")));
    EXPECT_FALSE(fs::exists(At("new.pak.ttr")));
    EXPECT_TRUE(fs::exists(At("real.pak")));
    EXPECT_TRUE(fs::exists(At("players-own.txt")));
    EXPECT_TRUE(fs::exists(outside / "secret.pak"));
}

// ---------------------------------------------------------------- the module

tagLatestVersionResult ListReply(const std::vector<tagConfigTask>& tasks) {
    tagLatestVersionResult result;
    result.reply_code = 0;
    result.authenticated = true;
    for (const tagConfigTask& task : tasks) {
        const char* separator = result.url.empty() ? "" : ";";
        result.url += separator + task.url;
        result.size += separator + std::to_string(task.file_size);
        result.save_as += separator + task.save_name;
        result.md5 += separator + task.md5;
        result.version_id += separator + task.version_id;
    }
    return result;
}

class GameUpdateModule : public ::testing::Test {
protected:
    // v1: a.pak, b.pak, c.pak and its installer, all complete. v2 keeps a.pak,
    // moves b.pak into a sub-folder, changes c.pak (same size), adds n.pak
    // and a new installer.
    const std::string a = std::string(3000, 'a'), b = std::string(5000, 'b'),
                      c1 = std::string(4000, 'c'), c2 = std::string(4000, 'C'),
                      n = std::string(700, 'n'), setup1 = "#!/bin/sh\n# 1\n",
                      setup2 = "#!/bin/sh\n# two\n";
    std::vector<tagConfigTask> v1, v2;

    void SetUp() override {
        downloads = program.Path() / "downloads";
        v1 = {Listed("a.pak", a), Listed("b.pak", b), Listed("c.pak", c1),
              Listed("setup1.exe", setup1)};
        for (tagConfigTask& task : v1) task.url = "http://h/v1/" + task.save_name;
        v1.back().file_type = kInstallerFileType;
        v2 = {Listed("a.pak", a), Listed("data/b.pak", b), Listed("c.pak", c2), Listed("n.pak", n),
              Listed("setup2.exe", setup2)};
        v2.back().file_type = kInstallerFileType;
        WriteWholeFile(downloads / "a.pak", a);
        WriteWholeFile(downloads / "b.pak", b);
        WriteWholeFile(downloads / "c.pak", c1);
        WriteWholeFile(downloads / "setup1.exe", setup1);
        app.WriteConfiguration(v1, {{"secret_id", "2016"}, {"zel_date", "2026-12-14"}});
        std::vector<tagRegTask> stored;
        for (const tagConfigTask& task : v1) {
            tagRegTask row;
            row.url = task.url;
            row.task_status = TaskStatus::Complete;
            row.download_size = task.file_size;
            stored.push_back(row);
        }
        app.WriteRegistry(stored, {{"download_path", downloads.string()}, {"setup_pending", "0"}});
    }

    std::map<std::string, TaskStatus> States() {
        std::map<std::string, TaskStatus> states;
        for (const tagRegTask& task : app.Config().GetRegTasks())
            states[task.file_name] = task.task_status;
        return states;
    }

    std::string StoredUpdateList() {
        CZELDBModule database;
        database.OpenDatabases();
        CZELDBModule::TextMap common;
        database.LoadRegCommon(common);
        return common[key::kUpdateFrom];
    }

    // What the engine does for a file: its verified download renamed into
    // place, then booked.
    void Download(const std::string& name, const std::string& bytes, const std::string& url) {
        WriteWholeFile(downloads / (name + ".ttd"), bytes);
        fs::rename(downloads / (name + ".ttd"), downloads / name);
        ASSERT_TRUE(app.Config().SetTaskStatus(url, TaskStatus::Complete));
    }

    testing::ProgramFolder program;
    testing::ConfigProgram app;
    fs::path downloads;
};

TEST_F(GameUpdateModule, NewVersionReusesVerifiedFilesAndRemovesOldOnesOnlyAtTheEnd) {
    ASSERT_TRUE(app.Start(std::make_unique<testing::CStubReportModule>(ListReply(v2))));
    CEventHub::Instance().Publish(MakeEvent<ev::kLatestVersionChoice>(platform::DWORD{1}));
    ASSERT_TRUE(app.recorder.WaitFor(ev::kConfigLoaded));

    auto states = States();
    EXPECT_EQ(states["a.pak"], TaskStatus::Complete);
    EXPECT_EQ(states["data/b.pak"], TaskStatus::Complete);
    EXPECT_TRUE(ReadWholeFile(downloads / "data/b.pak") == b);
    EXPECT_EQ(states["c.pak"], TaskStatus::DigestFailed) << "same size, other bytes";
    EXPECT_EQ(states["n.pak"], TaskStatus::NotStarted);
    EXPECT_EQ(states["setup2.exe"], TaskStatus::NotStarted);
    // The old game is whole until the new one is complete.
    EXPECT_TRUE(ReadWholeFile(downloads / "b.pak") == b);
    EXPECT_TRUE(ReadWholeFile(downloads / "c.pak") == c1);
    EXPECT_TRUE(ReadWholeFile(downloads / "setup1.exe") == setup1);
    EXPECT_EQ(DecodeOldFiles(StoredUpdateList()).size(), v1.size());
    EXPECT_FALSE(app.Config().IsSetupPending());

    Download("c.pak", c2, v2[2].url);
    Download("n.pak", n, v2[3].url);
    EXPECT_TRUE(fs::exists(downloads / "b.pak")) << "not before the last file";
    Download("setup2.exe", setup2, v2[4].url);
    EXPECT_TRUE(app.Config().IsSetupPending()) << "the new version's installer is owed";
    tagRegTask next;
    EXPECT_FALSE(app.Config().GetNextTask(next));
    ASSERT_TRUE(testing::PollUntil([&] { return !fs::exists(downloads / "b.pak"); }));
    EXPECT_FALSE(fs::exists(downloads / "setup1.exe"));
    EXPECT_TRUE(ReadWholeFile(downloads / "data/b.pak") == b);
    EXPECT_TRUE(ReadWholeFile(downloads / "a.pak") == a);
    ASSERT_TRUE(testing::PollUntil([&] { return StoredUpdateList().empty(); }));
}

TEST_F(GameUpdateModule, UpdateStoppedHalfWayContinuesAtTheNextStart) {
    ASSERT_TRUE(app.Start(std::make_unique<testing::CStubReportModule>(ListReply(v2))));
    CEventHub::Instance().Publish(MakeEvent<ev::kLatestVersionChoice>(platform::DWORD{1}));
    ASSERT_TRUE(app.recorder.WaitFor(ev::kConfigLoaded));
    // The engine renamed c.pak's verified download into place; the run ended
    // before the booking was saved. n.pak's copy was half made.
    WriteWholeFile(downloads / "c.pak", c2);
    WriteWholeFile(downloads / "n.pak.ttr", "half a copy");
    app.Stop();
    fs::remove(downloads / "data/b.pak");  // as if the run ended before it was put in place

    testing::ConfigProgram again;
    ASSERT_TRUE(again.Start());
    std::map<std::string, TaskStatus> states;
    for (const tagRegTask& task : again.Config().GetRegTasks())
        states[task.file_name] = task.task_status;
    EXPECT_EQ(states["c.pak"], TaskStatus::Complete) << "its digest was checked";
    EXPECT_EQ(states["data/b.pak"], TaskStatus::Complete) << "put in place now";
    EXPECT_TRUE(ReadWholeFile(downloads / "data/b.pak") == b);
    EXPECT_EQ(states["n.pak"], TaskStatus::NotStarted);
    EXPECT_TRUE(fs::exists(downloads / "b.pak"));
    EXPECT_EQ(DecodeOldFiles(StoredUpdateList()).size(), v1.size());
    // The same bytes of the right size at c.pak again, from the old game: the
    // old list does not vouch for them under the new list.
    again.Stop();
    WriteWholeFile(downloads / "c.pak", c1);
    testing::ConfigProgram third;
    ASSERT_TRUE(third.Start());
    for (const tagRegTask& task : third.Config().GetRegTasks())
        if (task.file_name == "c.pak") {
            EXPECT_EQ(task.task_status, TaskStatus::DigestFailed);
        }
}

}  // namespace
}  // namespace ferrovane
