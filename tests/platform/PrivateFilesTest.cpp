#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "platform/PrivateFiles.h"
#include "tests/support/TempFolder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

void MakeFile(const fs::path& path, mode_t mode) {
    std::ofstream(path) << "x";
    ::chmod(path.c_str(), mode);
}

const char* Name(MadePrivate made) {
    switch (made) {
        case MadePrivate::Already:
            return "already";
        case MadePrivate::Now:
            return "now";
        case MadePrivate::LeftAlone:
            return "left alone";
    }
    return "?";
}

// What an older run left open loses its group and other bits; nothing that
// is not plainly the user's own folder or file is touched, and no link is
// followed.
TEST(PrivateFiles, OnlyOwnFoldersAndFilesAreMadePrivateAndNoLinkIsFollowed) {
    ferrovane::testing::TempFolder tmp;
    const fs::path outside = tmp / "players-file";
    const fs::path outsideFolder = tmp / "players-folder";
    struct Case {
        const char* what;
        std::function<bool(const fs::path&)> plant;  // false: cannot be set up here (skip)
        PrivateKind kind;
        MadePrivate expected;
        mode_t modeAfter;  // of the planted name itself (lstat)
    };
    const auto file = [](mode_t mode) {
        return [mode](const fs::path& at) {
            MakeFile(at, mode);
            return true;
        };
    };
    const auto folder = [](mode_t mode) {
        return [mode](const fs::path& at) {
            return ::mkdir(at.c_str(), 0700) == 0 && ::chmod(at.c_str(), mode) == 0;
        };
    };
    const Case cases[] = {
        {"a file 0644", file(0644), PrivateKind::File, MadePrivate::Now, 0600},
        {"a file 0666", file(0666), PrivateKind::File, MadePrivate::Now, 0600},
        {"a file 0600", file(0600), PrivateKind::File, MadePrivate::Already, 0600},
        {"a file 0444: never widened", file(0444), PrivateKind::File, MadePrivate::Now, 0400},
        {"a folder 0755", folder(0755), PrivateKind::Folder, MadePrivate::Now, 0700},
        {"a folder 0700", folder(0700), PrivateKind::Folder, MadePrivate::Already, 0700},
        {"a folder asked for as a file", folder(0755), PrivateKind::File, MadePrivate::LeftAlone,
         0755},
        {"a file asked for as a folder", file(0644), PrivateKind::Folder, MadePrivate::LeftAlone,
         0644},
        {"missing", [](const fs::path&) { return true; }, PrivateKind::File, MadePrivate::LeftAlone,
         0},
        {"a link to the player's file",
         [&](const fs::path& at) {
             fs::create_symlink(outside, at);
             return true;
         },
         PrivateKind::File, MadePrivate::LeftAlone, 0777},
        {"a link to the player's folder",
         [&](const fs::path& at) {
             fs::create_directory_symlink(outsideFolder, at);
             return true;
         },
         PrivateKind::Folder, MadePrivate::LeftAlone, 0777},
        {"a second name of the player's file",
         [&](const fs::path& at) { return ::link(outside.c_str(), at.c_str()) == 0; },
         PrivateKind::File, MadePrivate::LeftAlone, 0644},
        {"a FIFO (the start must not wait on it)",
         [](const fs::path& at) { return ::mkfifo(at.c_str(), 0644) == 0; }, PrivateKind::File,
         MadePrivate::LeftAlone, 0644},
        {"another user's file",
         [](const fs::path& at) {
             MakeFile(at, 0644);
             return ::geteuid() == 0 && ::chown(at.c_str(), 65534, 65534) == 0;
         },
         PrivateKind::File, MadePrivate::LeftAlone, 0644},
        {"another user's folder",
         [](const fs::path& at) {
             return ::geteuid() == 0 && ::mkdir(at.c_str(), 0755) == 0 &&
                    ::chown(at.c_str(), 65534, 65534) == 0;
         },
         PrivateKind::Folder, MadePrivate::LeftAlone, 0755},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeFile(outside, 0644);
        fs::create_directory(outsideFolder);
        ::chmod(outsideFolder.c_str(), 0755);
        const fs::path at = tmp / ("case" + std::to_string(index++));
        if (!c.plant(at)) {
            std::cout << "[  SKIPPED ] " << c.what << ": needs root to give a file away\n";
            continue;
        }
        EXPECT_STREQ(Name(MakeOwnPrivate(at, c.kind)), Name(c.expected));
        EXPECT_EQ(ModeOf(at), c.modeAfter);
        EXPECT_EQ(ModeOf(outside), 0644u) << "the player's file is untouched";
        EXPECT_EQ(ModeOf(outsideFolder), 0755u) << "the player's folder is untouched";
    }
}

}  // namespace
}  // namespace platform
