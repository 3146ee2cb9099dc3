#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "storage/PrivateState.h"
#include "tests/support/TempFolder.h"

namespace ferrovane {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(PrivateStateTest, TheProgramsOwnNamesAreKnownOneByOne) {
    struct Case {
        const char* name;
        bool copy;  // conf.db is the program's own copy (an installed copy)
        bool database;
        bool log;
    };
    const Case cases[] = {
        {"reg.db", false, true, false},
        {"reg.db-journal", false, true, false},
        {"reg.db-wal", false, true, false},
        {"reg.db-shm", false, true, false},
        {"reg.db.encrypting", false, true, false},
        {"reg.db.encrypting-journal", false, true, false},
        {"reg.db.damaged-20240131-120000", false, true, false},
        {"reg.db.damaged-20240131-120000-2", false, true, false},
        {"reg.db-journal.damaged-20240131-120000", false, true, false},
        {"reg.db.damaged-by-me", false, false, false},
        {"reg.dbx", false, false, false},
        {"reg.db.bak", false, false, false},
        {"my-reg.db", false, false, false},
        {"conf.db", false, false, false},  // the publisher's, beside the program
        {"conf.db-journal", false, false, false},
        {"conf.db", true, true, false},
        {"conf.db-journal", true, true, false},
        {"conf.db.shipped", true, true, false},
        {"conf.db.shipped.writing", true, true, false},
        {"conf.db.copying", true, true, false},
        {"conf.db.damaged-20240131-120000", true, true, false},
        {"conf.db.shipped", false, false, false},
        {"notes.txt", true, false, false},
        {"Ferrovane.host.user.log.INFO.20240131-120000.42", false, false, true},
        {"Ferrovane.log.INFO.20240131-120000.42", false, false, true},
        {"LogConfig.cfg", false, false, false},  // may be the publisher's, beside the program
        {"LogConfig.cfg", true, false, true},
        {"Ferrovane", true, false, false},
        {"ferrovane.log", true, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsOwnDatabaseFile(c.name, c.copy), c.database) << c.name << " copy=" << c.copy;
        EXPECT_EQ(IsOwnLogFile(c.name, c.copy), c.log) << c.name << " user data=" << c.copy;
    }
}

// A data folder an older run left 0755/0644: what the program made becomes
// 0700/0600; the player's own files and a link planted in place of a
// journal keep their modes.
TEST(PrivateStateTest, WhatOlderRunsLeftOpenIsMadePrivate) {
    for (const bool userDataFolder : {true, false}) {
        SCOPED_TRACE(userDataFolder ? "the user's data folder" : "a program folder of its own");
        testing::TempFolder tmp;
        const fs::path data = tmp / "ferrovane";
        const fs::path players = tmp / "players-notes.txt";
        const auto file = [](const fs::path& path, mode_t mode) {
            std::ofstream(path) << "x";
            ::chmod(path.c_str(), mode);
        };
        for (const char* folder : {"", "Database", "Logs"}) {
            fs::create_directories(data / folder);
            ::chmod((data / folder).c_str(), 0755);
        }
        const char* own[] = {"Database/reg.db", "Database/reg.db-journal",
                             "Database/reg.db.damaged-20240131-120000",
                             "Logs/Ferrovane.host.user.log.INFO.20240131-120000.42"};
        for (const char* name : own) file(data / name, 0644);
        file(data / "Database/conf.db", 0644);
        file(data / "Logs/LogConfig.cfg", 0644);
        file(data / "notes.txt", 0644);
        file(data / "Database/my-backup.db", 0644);
        file(players, 0644);
        fs::create_symlink(players, data / "Database/reg.db-wal");
        fs::create_symlink(players, data / "Logs/Ferrovane.INFO");

        const int changed = MakeEarlierRunsPrivate(data, userDataFolder);

        for (const char* name : own) EXPECT_EQ(ModeOf(data / name), 0600u) << name;
        const mode_t folders = userDataFolder ? 0700 : 0755;
        for (const char* folder : {"", "Database", "Logs"})
            EXPECT_EQ(ModeOf(data / folder), folders) << "folder " << folder;
        // The copy and the filter are the program's in the user's data
        // folder; beside the program they may be the publisher's.
        const mode_t shipped = userDataFolder ? 0600 : 0644;
        EXPECT_EQ(ModeOf(data / "Database/conf.db"), shipped);
        EXPECT_EQ(ModeOf(data / "Logs/LogConfig.cfg"), shipped);
        EXPECT_EQ(changed, userDataFolder ? 9 : 4);
        EXPECT_EQ(ModeOf(data / "notes.txt"), 0644u) << "the player's own file";
        EXPECT_EQ(ModeOf(data / "Database/my-backup.db"), 0644u) << "the player's own file";
        EXPECT_EQ(ModeOf(players), 0644u) << "no link followed";
        EXPECT_EQ(MakeEarlierRunsPrivate(data, userDataFolder), 0) << "nothing left to do";
    }
}

}  // namespace
}  // namespace ferrovane
