// A patch's partial file made from the player's old bytes: chunks found on
// both threads of a large source, and the copy that falls back to a buffer
// where the kernel cannot copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "config/ChunkIndex.h"
#include "config/FileNames.h"
#include "config/FilePatch.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/TempFolder.h"

namespace ferrovane {
namespace {

using ferrovane::testing::RandomBytes;

ChunkIndex IndexOf(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto index = IndexOpenFile(fd);
    ::close(fd);
    return index.value_or(ChunkIndex{});
}

TEST(FilePatch, LargeSourceIsChunkedOnTwoThreadsAndNothingIsLost) {
    testing::TempFolder folder;
    const std::string before = RandomBytes(kTwoThreadScanFrom + (3 << 20), 1);
    const std::uint64_t split = DefaultChunkSplit(before.size(), {});
    ASSERT_GT(split, 0u);
    struct Change {
        const char* what;
        std::uint64_t at;
        std::size_t inserted;
        std::size_t overwritten;
    };
    const std::vector<Change> changes = {
        {"the same bytes", 0, 0, 0},
        {"1000 bytes inserted at the split", split, 1000, 0},
        {"1000 bytes inserted just before the split", split - 500, 1000, 0},
        {"80 KiB overwritten across the split", split - 40 * 1024, 0, 80 * 1024},
    };
    testing::WriteWholeFile(folder.Path() / "old.bin", before);
    for (const Change& change : changes) {
        std::string after = before;
        after.replace(change.at, change.overwritten, RandomBytes(change.overwritten, 2));
        after.insert(change.at, RandomBytes(change.inserted, 3));
        testing::WriteWholeFile(folder.Path() / "new.bin", after);
        const ChunkIndex index = IndexOf(folder.Path() / "new.bin");
        ASSERT_EQ(index.fileSize, after.size()) << change.what;
        std::filesystem::remove(folder.Path() / "patched.bin.ttd");

        const auto seed =
            SeedPartialFile(index, folder.Path().string() + "/", "patched.bin", {"old.bin"});
        ASSERT_TRUE(seed) << change.what;
        // Only the chunks around the change are left to fetch: as many as
        // one thread would leave.
        const std::uint64_t changed = change.inserted + change.overwritten;
        EXPECT_LE(after.size() - seed->presentBytes,
                  changed + 2 * index.params.max + kJoinGapsUnder)
            << change.what;
        // Every byte booked present is the new file's.
        const std::string partial =
            testing::ReadWholeFile(folder.Path() / ("patched.bin" + std::string(kPartialSuffix)));
        ASSERT_EQ(partial.size(), after.size()) << change.what;
        for (std::size_t i = 0; i + 1 < seed->present.size(); i += 2) {
            const std::uint64_t begin = seed->present[i];
            const std::uint64_t length = seed->present[i + 1] - begin;
            EXPECT_EQ(partial.compare(begin, length, after, begin, length), 0)
                << change.what << " at " << begin;
        }
        EXPECT_FALSE(std::filesystem::exists(folder.Path() / "patched.bin.tts")) << change.what;
    }
}

TEST(FilePatch, CopyFallsBackToABufferWhereTheKernelCannot) {
    testing::TempFolder folder;
    const std::string bytes = RandomBytes((2 << 20) + 333, 4);
    testing::WriteWholeFile(folder.Path() / "source.bin", bytes);
    // tmpfs to the test folder's filesystem: another filesystem, EXDEV.
    const std::filesystem::path otherFs = "/dev/shm";
    const bool haveOtherFs =
        std::filesystem::is_directory(otherFs) && ::access(otherFs.c_str(), W_OK) == 0 &&
        std::filesystem::status(otherFs).type() == std::filesystem::file_type::directory;
    struct Case {
        const char* what;
        std::filesystem::path target;
        bool kernelAllowed;
        std::uint64_t from;
        std::uint64_t length;
        bool copies;
    };
    const auto ownTarget = folder.Path() / "target.bin";
    const auto shmTarget = otherFs / ("ferrovane-copy-" + std::to_string(::getpid()) + ".bin");
    std::vector<Case> cases = {
        {"in the kernel", ownTarget, true, 4096, bytes.size() - 4096, true},
        {"through a buffer from the start", ownTarget, false, 4096, bytes.size() - 4096, true},
        {"a piece at an odd offset", ownTarget, true, 12345, 70001, true},
        {"past the source's end", ownTarget, true, bytes.size() - 100, 200, false},
        {"past the source's end, through a buffer", ownTarget, false, bytes.size() - 100, 200,
         false},
    };
    if (haveOtherFs)
        cases.push_back({"to another filesystem", shmTarget, true, 1, bytes.size() - 1, true});
    for (const Case& test : cases) {
        const int source = ::open((folder.Path() / "source.bin").c_str(), O_RDONLY | O_CLOEXEC);
        const int target =
            ::open(test.target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(source, 0) << test.what;
        ASSERT_GE(target, 0) << test.what;
        std::atomic<bool> inKernel{test.kernelAllowed};
        const std::uint64_t to = 77;  // elsewhere in the target than in the source
        EXPECT_EQ(CopyFileRange(source, test.from, target, to, test.length, inKernel), test.copies)
            << test.what;
        ::close(source);
        ::close(target);
        const std::string copied = testing::ReadWholeFile(test.target);
        if (test.copies) {
            ASSERT_EQ(copied.size(), to + test.length) << test.what;
            EXPECT_EQ(copied.compare(to, test.length, bytes, test.from, test.length), 0)
                << test.what;
        }
        if (!test.kernelAllowed) {
            EXPECT_FALSE(inKernel) << test.what;
        }
        std::filesystem::remove(test.target);
    }
}

}  // namespace
}  // namespace ferrovane
