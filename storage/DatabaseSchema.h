// File names, schemas and statements of the two databases in "Database".
#pragma once

#include <array>

namespace ferrovane::schema {

inline constexpr const char* kDatabaseFolder = "Database";
inline constexpr const char* kConfigDbName = "conf.db";
inline constexpr const char* kRegDbName = "reg.db";
inline constexpr int kDbVersion = 1;

inline constexpr const char* kVersionQuery =
    "select * from versionInfo where versionName='dbVersion'";
inline constexpr const char* kVersionInsert =
    "insert into versionInfo(versionName,value) values('dbVersion',%d)";

// conf.db, in creation order; the version row follows.
inline constexpr std::array<const char*, 3> kConfigTables = {
    "CREATE TABLE[task]([task_id] integer PRIMARY KEY AUTOINCREMENT,[url] text,[save_name] text,"
    "[file_size] integer,[md5] text, [version_id] text, [file_type] integer default 0)",
    "create table common(key text primary key, value text)",
    "create table versionInfo(versionName text primary key,value integer)",
};

// reg.db, in creation order; the version row follows.
inline constexpr std::array<const char*, 4> kRegTables = {
    "create table setting(key text primary key,value text)",
    "create table task([task_id] integer PRIMARY KEY AUTOINCREMENT, [task_status] integer, [url] "
    "text, "
    "[file_name] text, [file_size] integer, [md5] text, [download_size] integer, [download_time] "
    "integer)",
    "create table common(key text primary key, value text)",
    "create table versionInfo(versionName text primary key,value integer)",
};

inline constexpr const char* kSelectTasks = "select * from task";
inline constexpr const char* kSelectCommon = "select * from common";
inline constexpr const char* kSelectSetting = "select * from setting";
inline constexpr const char* kDeleteTasks = "delete from task";
inline constexpr const char* kInsertConfigTask =
    "insert into task(url,save_name,file_size,md5,version_id,file_type) values(?,?,?,?,?,?)";
inline constexpr const char* kInsertRegTask =
    "insert into task(task_status,url,file_name,file_size,md5,download_size,download_time) "
    "values(?,?,?,?,?,?,?)";
// Finds a task's row by its url without reading the whole table; made on
// every open of reg.db (older files gain it, readers never see a difference).
inline constexpr const char* kRegTaskUrlIndex = "create index if not exists task_url on task(url)";
// One task's row, found by its url; the insert adds it only when it is missing.
inline constexpr const char* kUpdateRegTask =
    "update task set task_status=?,url=?,file_name=?,file_size=?,md5=?,download_size=?,"
    "download_time=? where url=?";
inline constexpr const char* kInsertMissingRegTask =
    "insert into task(task_status,url,file_name,file_size,md5,download_size,download_time) "
    "select ?,?,?,?,?,?,? where not exists(select 1 from task where url=?)";
inline constexpr const char* kReplaceCommonBound =
    "insert or replace into common(key,value) values(?,?)";
inline constexpr const char* kReplaceCommon = "insert or replace into common(key,value) values(";
inline constexpr const char* kReplaceSetting = "insert or replace into setting(key,value) values(";

}  // namespace ferrovane::schema
