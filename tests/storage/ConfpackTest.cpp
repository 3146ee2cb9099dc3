#include <gtest/gtest.h>

#include "storage/SecretIdCipher.h"
#include "storage/ZELDBModule.h"
#include "tests/storage/StorageTestSupport.h"
#include "tools/confpack/DatabaseDumper.h"
#include "tools/confpack/ManifestBuilder.h"

namespace ferrovane {
namespace {

using confpack::CDatabaseDumper;
using confpack::CManifestBuilder;

Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(reader, in, &value, &errors)) << errors;
    return value;
}

const char* const kManifest = R"({
  "common": {"secret_id": "2016", "package_type": 2, "game_version": "3.1", "zel_date": "2016-07-01",
             "regedit_path": "MyGame"},
  "tasks": [
    {"url": "http://h/data1.pak", "save_name": "data1.pak", "file_size": 1048576, "md5": "0123456789abcdef0123456789ABCDEF", "version_id": "3.1"},
    {"url": "http://h/客户端.exe", "save_name": "客户端.exe", "file_size": 5368709120, "version_id": "3.1"}
  ]
})";

class ConfpackTest : public ::testing::Test {
protected:
    testing::TempFolder folder;
};

TEST_F(ConfpackTest, BuiltConfigurationIsWhatTheProgramReads) {
    CManifestBuilder builder;
    ASSERT_TRUE(builder.Load(Parse(kManifest)));
    ASSERT_TRUE(builder.Build(folder.Path())) << builder.Errors().front();
    EXPECT_FALSE(std::filesystem::exists(folder / "Database" / "reg.db"));
    EXPECT_FALSE(testing::HasPlainSqliteHeader(folder.Path() / "Database" / "conf.db"));

    platform::SetProgramDirectory(folder.Path());
    CZELDBModule database;
    ASSERT_TRUE(database.OpenConfigDatabase());
    std::vector<tagConfigTask> tasks;
    database.LoadConfigTasks(tasks);
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].file_type, 0);
    EXPECT_EQ(tasks[1].save_name, "客户端.exe");
    EXPECT_EQ(tasks[1].file_size, 5368709120u);
    EXPECT_EQ(tasks[1].file_type, 1);  // an .exe url is the installer
    CZELDBModule::TextMap common;
    database.LoadConfigCommon(common);
    EXPECT_EQ(DecipherSecretId(common["secret_id"]), 2016);
    EXPECT_EQ(common["package_type"], "2");
    platform::SetProgramDirectory({});
}

TEST_F(ConfpackTest, BadManifestIsRefusedWithReasonsAndThePreviousFileStays) {
    CManifestBuilder good;
    ASSERT_TRUE(good.Load(Parse(kManifest)));
    ASSERT_TRUE(good.Build(folder.Path()));
    const std::string before = testing::ReadWholeFile(folder.Path() / "Database" / "conf.db");

    struct Case {
        const char* name;
        const char* manifest;
        const char* reason;
    };
    const Case cases[] = {
        {"unknown key", R"({"common": {"secert_id": 1}})", "unknown key \"secert_id\""},
        {"number as text", R"({"common": {"cc_id": "twelve"}})",
         "\"cc_id\" must be a 32-bit integer"},
        {"oversize id", R"({"common": {"secret_id": 99999999999}})",
         "\"secret_id\" must be a 32-bit integer"},
        {"escaping name", R"({"tasks": [{"url": "u", "save_name": "../../x", "file_size": 1}]})",
         "would leave"},
        {"negative size", R"({"tasks": [{"url": "u", "save_name": "x", "file_size": -1}]})",
         "\"file_size\""},
        {"no url", R"({"tasks": [{"save_name": "x", "file_size": 1}]})",
         "\"url\" must be a string"},
        {"not an object", R"([1, 2])", "must be a JSON object"},
        {"repeated url",
         R"({"tasks": [{"url": "u", "save_name": "a", "file_size": 1},
                       {"url": "u", "save_name": "b", "file_size": 1}]})",
         "tasks: The game configuration lists the address u twice"},
        {"bad md5", R"({"tasks": [{"url": "u", "save_name": "a", "file_size": 1, "md5": "m1"}]})",
         "is not 32 hexadecimal digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CManifestBuilder builder;
        EXPECT_FALSE(builder.Load(Parse(c.manifest)));
        ASSERT_FALSE(builder.Errors().empty());
        EXPECT_NE(builder.Errors().front().find(c.reason), std::string::npos)
            << builder.Errors().front();
    }
    EXPECT_EQ(testing::ReadWholeFile(folder.Path() / "Database" / "conf.db"), before);
}

TEST_F(ConfpackTest, DumpReadsBothFilesWithoutChangingThem) {
    CManifestBuilder builder;
    ASSERT_TRUE(builder.Load(Parse(kManifest)));
    ASSERT_TRUE(builder.Build(folder.Path()));
    const auto regPath = folder.Path() / "Database" / "reg.db";
    {
        testing::RawDatabase plain(regPath, "");  // a reg.db the program never opened
        ASSERT_EQ(
            plain.Exec("create table common(key text primary key, value text);"
                       "create table setting(key text primary key,value text);"
                       "create table task([task_id] integer PRIMARY KEY AUTOINCREMENT, "
                       "[task_status] integer,"
                       "[url] text, [file_name] text, [file_size] integer, [md5] text, "
                       "[download_size] integer,"
                       "[download_time] integer);"
                       "insert into common values('download_path','/home/p/游戏/');"
                       "insert into "
                       "task(task_status,url,file_name,file_size,md5,download_size,download_time)"
                       " values(2,'http://h/data1.pak','data1.pak',1048576,'',4096,12);"),
            SQLITE_OK);
    }
    const std::string confBefore = testing::ReadWholeFile(folder.Path() / "Database" / "conf.db");
    const std::string regBefore = testing::ReadWholeFile(regPath);

    const Json::Value dump = CDatabaseDumper().Dump(folder.Path());
    EXPECT_EQ(dump["conf.db"]["secret_id_deciphered"].asInt(), 2016);
    EXPECT_EQ(dump["conf.db"]["version"].asInt(), 1);
    EXPECT_TRUE(dump["conf.db"]["encrypted"].asBool());
    EXPECT_EQ(dump["conf.db"]["tasks"][1]["file_size"].asUInt64(), 5368709120u);
    EXPECT_FALSE(dump["reg.db"]["encrypted"].asBool());
    EXPECT_TRUE(dump["reg.db"]["version"].isNull());
    EXPECT_EQ(dump["reg.db"]["common"]["download_path"].asString(), "/home/p/游戏/");
    EXPECT_EQ(dump["reg.db"]["tasks"][0]["download_size"].asUInt64(), 4096u);

    EXPECT_EQ(testing::ReadWholeFile(folder.Path() / "Database" / "conf.db"), confBefore);
    EXPECT_EQ(testing::ReadWholeFile(regPath), regBefore);
    EXPECT_TRUE(testing::HasPlainSqliteHeader(regPath));
    EXPECT_TRUE(CDatabaseDumper().Dump(folder.Path() / "missing")["conf.db"].asString().find(
                    "unreadable") == 0);
}

}  // namespace
}  // namespace ferrovane
