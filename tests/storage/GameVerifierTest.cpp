#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <condition_variable>
#include <mutex>

#include "config/GameVerifier.h"
#include "tests/storage/StorageTestSupport.h"

namespace ferrovane {
namespace {

std::string Md5Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        static constexpr char kHex[] = "0123456789ABCDEF";  // the list may say it in capitals
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

class Recorder : public IVerifyObserver {
public:
    void OnVerifyProgress(const VerifyProgress& progress) override {
        std::lock_guard lock(m_lock);
        last = progress;
    }
    void OnFileVerified(const VerifiedFile&) override {
        std::lock_guard lock(m_lock);
        ++filesTold;
    }
    void OnVerifyDone(const VerifyReport& done) override {
        std::lock_guard lock(m_lock);
        report = done;
        finished = true;
        m_done.notify_all();
    }
    bool WaitDone() {
        std::unique_lock lock(m_lock);
        return m_done.wait_for(lock, std::chrono::seconds(20), [this] { return finished; });
    }

    VerifyProgress last;
    VerifyReport report;
    std::size_t filesTold = 0;
    bool finished = false;

private:
    std::mutex m_lock;
    std::condition_variable m_done;
};

// Several threads check a folder with subfolders: each file's verdict lands
// in the list's place, and only the entries of the game's folders that the
// list does not name are reported (the folders above are not walked).
TEST(GameVerifierTest, VerdictsInListOrderAndTheEntriesNotPartOfTheGame) {
    testing::TempFolder folder;
    const std::string good(3 << 20, 'g');  // spans reads
    struct Case {
        const char* name;
        std::string onDisk;  // empty: not there
        FileVerdict expected;
    };
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 1;
    const Case cases[] = {
        {"data/good.pak", good, FileVerdict::Good},
        {"data/flipped.pak", flipped, FileVerdict::DigestMismatch},
        {"data/deeper/short.pak", good.substr(1), FileVerdict::SizeMismatch},
        {"long.pak", good + "x", FileVerdict::SizeMismatch},
        {"gone.pak", "", FileVerdict::Missing},
        {"data/folder.pak", "", FileVerdict::Unreadable},
        {"nested/gone/inside.pak", "", FileVerdict::Missing},
    };
    std::vector<tagConfigTask> tasks;
    for (const Case& c : cases) {
        if (!c.onDisk.empty()) testing::WriteWholeFile(folder / c.name, c.onDisk);
        tagConfigTask task;
        task.url = std::string("http://server/") + c.name;
        task.save_name = c.name;
        task.file_size = good.size();
        task.md5 = Md5Hex(good);
        tasks.push_back(task);
    }
    std::filesystem::create_directories(folder / "data/folder.pak");
    testing::WriteWholeFile(folder / "data/notes.txt", "mine");
    testing::WriteWholeFile(folder / "data/good.pak.ttd", "old");
    testing::WriteWholeFile(folder / "elsewhere/deep/file", "not looked at");

    Recorder recorder;
    CGameVerifier verifier(tasks, folder.Path().string(), recorder, 3);
    verifier.Start();
    ASSERT_TRUE(recorder.WaitDone());
    const VerifyReport& report = recorder.report;
    EXPECT_FALSE(report.stopped);
    ASSERT_EQ(report.files.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(report.files[i].save_name, cases[i].name);
        EXPECT_EQ(report.files[i].verdict, cases[i].expected);
    }
    EXPECT_EQ(report.CountNotGood(), std::size(cases) - 1);
    EXPECT_EQ(recorder.filesTold, std::size(cases));
    EXPECT_EQ(recorder.last.files_done, std::size(cases));
    const std::vector<std::string> extra = {"data/good.pak.ttd", "data/notes.txt", "elsewhere"};
    EXPECT_EQ(report.not_part_of_game, extra);
}

// A stop ends the check at its next read, says so and books nothing.
TEST(GameVerifierTest, AStopEndsTheCheckAndSaysSo) {
    testing::TempFolder folder;
    std::vector<tagConfigTask> tasks;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "big" + std::to_string(i) + ".pak";
        testing::WriteWholeFile(folder / name, "");
        std::filesystem::resize_file(folder / name, 256u << 20);  // sparse: long to hash only
        tagConfigTask task;
        task.url = name;
        task.save_name = name;
        task.file_size = 256u << 20;
        task.md5 = std::string(32, '0');
        tasks.push_back(task);
    }
    Recorder recorder;
    CGameVerifier verifier(tasks, folder.Path().string(), recorder, 2);
    verifier.Start();
    verifier.Stop();
    ASSERT_TRUE(recorder.WaitDone());
    EXPECT_TRUE(recorder.report.stopped);
    EXPECT_LT(recorder.filesTold, tasks.size());
}

}  // namespace
}  // namespace ferrovane
