#include <gtest/gtest.h>

#include <functional>

#include "platform/TextConversion.h"
#include "storage/ConfigDBHelper.h"
#include "storage/DatabaseEncryption.h"
#include "storage/DatabaseKey.h"
#include "storage/RegDBHelper.h"
#include "tests/storage/StorageTestSupport.h"

namespace ferrovane {
namespace {

using testing::HasPlainSqliteHeader;
using testing::RawDatabase;

// Reaches the file operations the subclasses use.
class CTestRegDBHelper : public CRegDBHelper {
public:
    using CDBHelper::Close;
    using CDBHelper::DeleteDB;
};

std::vector<std::string> Column(CDBHelper& helper, const std::string& sql) {
    CQueryTable table;
    if (helper.Query(sql, table) != 0) return {"<error>"};
    std::vector<std::string> values;
    for (int row = 1; row <= table.Rows(); ++row) values.push_back(table.Text(row, 0));
    return values;
}

std::string Version(CDBHelper& helper) {
    const auto values =
        Column(helper, "select value from versionInfo where versionName='dbVersion'");
    return values.size() == 1 ? values.front() : "<none>";
}

class DBHelperTest : public ::testing::Test {
protected:
    testing::ProgramFolder program;
};

TEST_F(DBHelperTest, FirstStartCreatesFolderAndAnEncryptedCurrentFile) {
    ASSERT_FALSE(std::filesystem::exists(program.Path() / "Database"));
    CRegDBHelper reg;
    ASSERT_TRUE(reg.SetDBFile("reg.db"));
    EXPECT_EQ(std::filesystem::file_size(program.Database("reg.db")), 0u);

    ASSERT_EQ(reg.Initialize(), 0);
    EXPECT_EQ(Version(reg), "1");
    EXPECT_EQ(
        Column(reg,
               "select name from sqlite_master where type='table' and name!='sqlite_sequence'"),
        (std::vector<std::string>{"setting", "task", "common", "versionInfo"}));
    EXPECT_GT(std::filesystem::file_size(program.Database("reg.db")), 0u);
    EXPECT_FALSE(HasPlainSqliteHeader(program.Database("reg.db")));
    EXPECT_EQ(
        RawDatabase(program.Database("reg.db"), "").Column("select count(*) from sqlite_master"),
        std::vector<std::string>{"<error>"});
    EXPECT_EQ(reg.Initialize(), 0);  // already open
}

TEST_F(DBHelperTest, PlainFileIsEncryptedInPlaceAndKeepsItsRows) {
    const auto path = program.Database("conf.db");
    std::filesystem::create_directories(path.parent_path());
    {
        RawDatabase plain(path, "");
        ASSERT_EQ(plain.Exec("create table common(key text primary key, value text);"
                             "create table versionInfo(versionName text primary key,value integer);"
                             "insert into versionInfo values('dbVersion',1);"
                             "insert into common values('zel_date','2016-07-01');"),
                  SQLITE_OK);
    }
    ASSERT_TRUE(HasPlainSqliteHeader(path));
    testing::WriteWholeFile(EncryptionTempPath(path), "left by an interrupted run");

    CConfigDBHelper config;
    ASSERT_TRUE(config.SetDBFile("conf.db"));
    ASSERT_EQ(config.Initialize(), 0) << platform::WideToUtf8(config.LastError());
    EXPECT_EQ(Column(config, "select value from common where key='zel_date'"),
              std::vector<std::string>{"2016-07-01"});
    EXPECT_FALSE(HasPlainSqliteHeader(path));
    EXPECT_FALSE(std::filesystem::exists(EncryptionTempPath(path)));
    EXPECT_EQ(RawDatabase(path, BuildDatabaseKey()).Column("select value from common"),
              std::vector<std::string>{"2016-07-01"});
}

TEST_F(DBHelperTest, EncryptedFileOpensUntouched) {
    {
        CConfigDBHelper first;
        ASSERT_TRUE(first.SetDBFile("conf.db"));
        ASSERT_EQ(first.Initialize(), 0);
        ASSERT_EQ(first.Execute("insert into common values('cc_id','7')"), 0);
    }
    const std::string before = testing::ReadWholeFile(program.Database("conf.db"));
    const EncryptionResult pass =
        EncryptPlainDatabaseInPlace(program.Database("conf.db"), BuildDatabaseKey());
    EXPECT_EQ(pass.code, 0);
    EXPECT_FALSE(pass.encrypted);
    EXPECT_EQ(testing::ReadWholeFile(program.Database("conf.db")), before);

    CConfigDBHelper again;
    ASSERT_TRUE(again.SetDBFile("conf.db"));
    ASSERT_EQ(again.Initialize(), 0);
    EXPECT_EQ(Column(again, "select value from common"), std::vector<std::string>{"7"});
}

struct RebuildCase {
    const char* name;
    std::string change;  // SQL run on a current file holding one marker row
    bool rowKept;
};

TEST_F(DBHelperTest, FileIsRebuiltEmptyUnlessItsVersionIsCurrent) {
    const RebuildCase cases[] = {
        {"version 1 is kept", "", true},
        {"version 2", "update versionInfo set value=2", false},
        {"version row missing", "delete from versionInfo", false},
        {"versionInfo table missing", "drop table versionInfo", false},
        {"version not a number", "update versionInfo set value='one'", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(program.Path() / "Database");
        {
            CRegDBHelper reg;
            ASSERT_TRUE(reg.SetDBFile("reg.db"));
            ASSERT_EQ(reg.Initialize(), 0);
            ASSERT_EQ(reg.Execute("insert into common values('session_id','marker')"), 0);
            if (!c.change.empty()) {
                ASSERT_EQ(reg.Execute(c.change), 0);
            }
        }
        CRegDBHelper reopened;
        ASSERT_TRUE(reopened.SetDBFile("reg.db"));
        ASSERT_EQ(reopened.Initialize(), 0);
        EXPECT_EQ(Version(reopened), "1");
        EXPECT_EQ(Column(reopened, "select value from common").size(), c.rowKept ? 1u : 0u);
        // What is rebuilt is kept aside first, never deleted.
        EXPECT_EQ(testing::KeptAside(program.Path() / "Database", "reg.db").size(),
                  c.rowKept ? 0u : 1u);
    }
}

TEST_F(DBHelperTest, ForeignAndDamagedFilesAreKeptAsideThenRebuilt) {
    const auto path = program.Database("reg.db");
    struct FileCase {
        const char* name;
        std::function<void()> make;
    };
    const FileCase cases[] = {
        {"encrypted under another key",
         [&] {
             RawDatabase other(path, "not the program's key");
             ASSERT_EQ(other.Exec("create table common(key text primary key, value text);"
                                  "insert into common values('a','b');"),
                       SQLITE_OK);
         }},
        {"random bytes", [&] { testing::WriteWholeFile(path, std::string(4096, '\x5A')); }},
        {"empty file", [&] { testing::WriteWholeFile(path, ""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path.parent_path());
        std::filesystem::create_directories(path.parent_path());
        c.make();
        const std::string before = testing::ReadWholeFile(path);
        const bool damaged = !before.empty();
        CRegDBHelper reg;
        ASSERT_TRUE(reg.SetDBFile("reg.db"));
        ASSERT_EQ(reg.Initialize(), 0);
        EXPECT_EQ(Version(reg), "1");
        EXPECT_TRUE(Column(reg, "select * from common").empty());
        const auto kept = testing::KeptAside(path.parent_path(), "reg.db");
        ASSERT_EQ(kept.size(), damaged ? 1u : 0u);  // an empty file is simply new
        if (!damaged) continue;
        EXPECT_EQ(testing::ReadWholeFile(path.parent_path() / kept[0]), before);
        ASSERT_TRUE(reg.FoundDamaged());
        EXPECT_EQ(reg.FoundDamaged()->keptAs, path.parent_path() / kept[0]);
    }
}

TEST_F(DBHelperTest, KeptAsideFilesTakeTheirJournalsAndNeverOverwriteAnEarlierCopy) {
    const auto path = program.Database("reg.db");
    std::vector<std::string> copies;
    for (int round = 0; round < 2; ++round) {  // both within one second: the second gets "-2"
        testing::WriteWholeFile(path, "db " + std::to_string(round));
        testing::WriteWholeFile(path.string() + "-journal", "journal " + std::to_string(round));
        testing::WriteWholeFile(path.string() + "-wal", "wal " + std::to_string(round));
        std::string reason;
        const auto keptAs = MoveAsideAsDamaged(path, reason);
        ASSERT_TRUE(keptAs) << reason;
        const std::string suffix = keptAs->filename().string().substr(std::string("reg.db").size());
        EXPECT_EQ(suffix.rfind(".damaged-", 0), 0u);
        EXPECT_EQ(testing::ReadWholeFile(*keptAs), "db " + std::to_string(round));
        EXPECT_EQ(testing::ReadWholeFile(path.string() + "-journal" + suffix),
                  "journal " + std::to_string(round));
        EXPECT_EQ(testing::ReadWholeFile(path.string() + "-wal" + suffix),
                  "wal " + std::to_string(round));
        EXPECT_FALSE(std::filesystem::exists(path.string() + "-journal"));
        copies.push_back(keptAs->string());
    }
    EXPECT_NE(copies[0], copies[1]);
    EXPECT_EQ(testing::KeptAside(path.parent_path(), "reg.db").size(), 6u);
}

TEST_F(DBHelperTest, DamagedConfigurationIsKeptAsideAndNotReplaced) {
    const auto path = program.Database("conf.db");
    testing::WriteWholeFile(path, std::string(4096, '\x5A'));
    CConfigDBHelper config;
    ASSERT_TRUE(config.SetDBFile("conf.db"));
    EXPECT_NE(config.Initialize(), 0);
    EXPECT_FALSE(config.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(path));  // no empty list that looks valid
    const auto kept = testing::KeptAside(path.parent_path(), "conf.db");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(testing::ReadWholeFile(path.parent_path() / kept[0]), std::string(4096, '\x5A'));
}

// A file another connection holds locked may be perfectly good: it is left
// as it is and the helper stays closed.
TEST_F(DBHelperTest, LockedFileIsLeftUntouched) {
    {
        CRegDBHelper reg;
        ASSERT_TRUE(reg.SetDBFile("reg.db"));
        ASSERT_EQ(reg.Initialize(), 0);
        ASSERT_EQ(reg.Execute("insert into common values('download_path','/games/')"), 0);
    }
    RawDatabase holder(program.Database("reg.db"), BuildDatabaseKey());
    ASSERT_EQ(holder.Exec("BEGIN EXCLUSIVE; insert into common values('x','y');"), SQLITE_OK);
    CRegDBHelper reg;
    ASSERT_TRUE(reg.SetDBFile("reg.db"));
    EXPECT_EQ(reg.Initialize() & 0xff, SQLITE_BUSY);
    EXPECT_FALSE(reg.IsOpen());
    EXPECT_FALSE(reg.FoundDamaged());
    EXPECT_TRUE(testing::KeptAside(program.Path() / "Database", "reg.db").empty());
    ASSERT_EQ(holder.Exec("ROLLBACK"), SQLITE_OK);
    EXPECT_EQ(holder.Column("select value from common"), std::vector<std::string>{"/games/"});
}

TEST_F(DBHelperTest, ClosedHelperRefusesEveryStatementWithItsText) {
    CTestRegDBHelper reg;
    ASSERT_TRUE(reg.SetDBFile("reg.db"));
    struct ClosedCase {
        std::function<int()> call;
        const wchar_t* text;
    };
    CQueryTable table;
    const ClosedCase cases[] = {
        {[&] { return reg.Execute("select 1"); }, L"Execute failed.(DB is NULL)"},
        {[&] { return reg.Query("select 1", table); }, L"Query failed.(DB is NULL)"},
        {[&] { return reg.BeginTransaction(); }, L"BeginTransaction failed.(DB is NULL)"},
        {[&] { return reg.CommitTransaction(); }, L"CommitTransaction failed.(DB is NULL)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), 1);
        EXPECT_EQ(reg.LastError(), c.text);
    }
    EXPECT_EQ(table.Rows(), 0);
    EXPECT_EQ(table.Value(1, 0), nullptr);
    EXPECT_NE(program.Log().find("KernelModule:Execute failed.(DB is NULL)"), std::string::npos);
}

TEST_F(DBHelperTest, FailedStatementKeepsCodeMessageAndSqlInTheLastError) {
    CRegDBHelper reg;
    ASSERT_TRUE(reg.SetDBFile("reg.db"));
    ASSERT_EQ(reg.Initialize(), 0);
    EXPECT_EQ(reg.Execute("insert into nowhere values(1)"), SQLITE_ERROR);
    EXPECT_EQ(platform::WideToUtf8(reg.LastError()),
              "sqlite3_exec failed.(1-no such table: nowhere)(insert into nowhere values(1))");
    CQueryTable table;
    EXPECT_EQ(reg.Query("select * from nowhere", table), SQLITE_ERROR);
    EXPECT_EQ(platform::WideToUtf8(reg.LastError()),
              "sqlite3_get_table failed.(1-no such table: nowhere)(no such table: nowhere)(select "
              "* from nowhere)");
    EXPECT_NE(program.Log().find("KernelModule:sqlite3_get_table failed."), std::string::npos);
}

TEST_F(DBHelperTest, DeleteRemovesTheFileWithItsJournalAndAcceptsAMissingFile) {
    CTestRegDBHelper reg;
    ASSERT_TRUE(reg.SetDBFile("reg.db"));
    const auto journal = program.Database("reg.db-journal");
    testing::WriteWholeFile(journal, "stale");
    EXPECT_TRUE(reg.DeleteDB(program.Database("reg.db")));
    EXPECT_FALSE(std::filesystem::exists(program.Database("reg.db")));
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_TRUE(reg.DeleteDB(program.Database("reg.db")));
    EXPECT_EQ(program.Log().find("DeleteDB] Failed"), std::string::npos);
}

}  // namespace
}  // namespace ferrovane
