/*
 * Turns the two databases of a program folder into one JSON object keyed by file name, opening
 * each through CReadOnlyDatabase. Each file entry starts from Header, which holds the encryption
 * flag and schema version, and then gains its key/value tables and task table. A file that cannot
 * be opened, or a query that fails, becomes an "unreadable: ..." string in place of its value, so
 * the rest of the dump still goes on. Numeric columns pass through NumberOrText so that sizes and
 * counts print as JSON numbers.
 */
#include "tools/confpack/DatabaseDumper.h"

#include "storage/ConfigKeys.h"
#include "storage/DatabaseSchema.h"
#include "storage/NumberText.h"
#include "storage/SecretIdCipher.h"
#include "tools/confpack/ReadOnlyDatabase.h"

namespace ferrovane::confpack {
namespace {

// A stored number as a JSON number when it reads as one, else as its text.
Json::Value NumberOrText(const std::string& text) {
    // Unsigned 64-bit is tried first so that a size such as 5000000000 stays a number; the signed
    // 32-bit parse is reached only when that fails, and text that parses as neither is kept as
    // given.
    std::uint64_t value = 0;
    if (ParseUInt64(text, value)) return Json::Value(static_cast<Json::UInt64>(value));
    std::int32_t signedValue = 0;
    if (ParseInt32(text, signedValue)) return Json::Value(signedValue);
    return Json::Value(text);
}

Json::Value KeyValues(CReadOnlyDatabase& db, const std::string& table) {
    std::vector<CReadOnlyDatabase::Row> rows;
    // The table name is pasted into the SQL, so only the fixed names used below may be passed.
    if (!db.Rows("select key, value from " + table, rows))
        return Json::Value("unreadable: " + db.Error());
    Json::Value values(Json::objectValue);
    // Columns 0 and 1 are key and value; a repeated key keeps the value of the last row.
    for (const auto& row : rows) values[row[0]] = row[1];
    return values;
}

Json::Value Tasks(CReadOnlyDatabase& db, const std::string& columns,
                  const std::vector<bool>& numeric) {
    std::vector<CReadOnlyDatabase::Row> rows;
    if (!db.Rows("select " + columns + " from task order by task_id", rows)) {
        return Json::Value("unreadable: " + db.Error());
    }
    std::vector<std::string> names;
    // Splits columns on commas to get the member names, so "url,md5" gives "url" then "md5"; the
    // last piece runs to npos, which also ends the loop.
    for (std::size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
        end = columns.find(',', start);
        names.push_back(columns.substr(start, end == std::string::npos ? end : end - start));
    }
    Json::Value tasks(Json::arrayValue);
    for (const auto& row : rows) {
        Json::Value task(Json::objectValue);
        for (std::size_t i = 0; i < names.size(); ++i)
            task[names[i]] = numeric[i] ? NumberOrText(row[i]) : row[i];
        tasks.append(task);
    }
    return tasks;
}

Json::Value Header(CReadOnlyDatabase& db) {
    Json::Value entry(Json::objectValue);
    entry["encrypted"] = db.IsEncrypted();
    std::vector<CReadOnlyDatabase::Row> rows;
    // The version comes from column 1 of the first row; a failed query, no rows or a single column
    // leaves it null.
    entry["version"] = db.Rows(schema::kVersionQuery, rows) && !rows.empty() && rows[0].size() > 1
                           ? NumberOrText(rows[0][1])
                           : Json::Value();
    return entry;
}

}  // namespace

Json::Value CDatabaseDumper::Dump(const std::filesystem::path& programFolder) const {
    const auto folder = programFolder / schema::kDatabaseFolder;
    Json::Value dump(Json::objectValue);
    dump[schema::kConfigDbName] = DumpConfig(folder / schema::kConfigDbName);
    dump[schema::kRegDbName] = DumpRegistry(folder / schema::kRegDbName);
    return dump;
}

Json::Value CDatabaseDumper::DumpConfig(const std::filesystem::path& file) const {
    CReadOnlyDatabase db(file);
    if (!db.IsOpen()) return Json::Value("unreadable: " + db.Error());
    Json::Value entry = Header(db);
    entry["common"] = KeyValues(db, "common");
    // The deciphered id is added only when the key is present, and a value that cannot be reversed
    // is reported as text rather than failing the dump.
    if (entry["common"].isMember(key::kSecretId)) {
        const auto secretId = DecipherSecretId(entry["common"][key::kSecretId].asString());
        entry["secret_id_deciphered"] =
            secretId ? Json::Value(*secretId) : Json::Value("not decipherable");
    }
    // Only file_size and file_type are printed as numbers; the other columns stay text.
    entry["tasks"] = Tasks(db, "url,save_name,file_size,md5,version_id,file_type",
                           {false, false, true, false, false, true});
    return entry;
}

Json::Value CDatabaseDumper::DumpRegistry(const std::filesystem::path& file) const {
    CReadOnlyDatabase db(file);
    if (!db.IsOpen()) return Json::Value("unreadable: " + db.Error());
    Json::Value entry = Header(db);
    entry["common"] = KeyValues(db, "common");
    entry["setting"] = KeyValues(db, "setting");
    // task_status, file_size, download_size and download_time are printed as numbers.
    entry["tasks"] =
        Tasks(db, "task_status,url,file_name,file_size,md5,download_size,download_time",
              {true, false, false, true, false, true, true});
    return entry;
}

}  // namespace ferrovane::confpack
