/*
 * Checks a JSON manifest into common key/value pairs and task records, then writes them into a
 * fresh conf.db. Load must come before Build: it clears earlier results, records every problem in
 * m_errors instead of stopping at the first, and fills m_common and m_tasks for WriteDatabase.
 * Build creates a work folder inside the program folder, writes the database there and reads it
 * back. Only on success does it rename the file over Database/conf.db, and it removes the work
 * folder on every path once that folder exists.
 */
#include "tools/confpack/ManifestBuilder.h"

#include <algorithm>
#include <cstdlib>

#include "config/TaskCheck.h"
#include "model/ConfigCommon.h"
#include "platform/ProgramDirectory.h"
#include "storage/ConfigKeys.h"
#include "storage/DatabaseSchema.h"
#include "storage/NumberText.h"
#include "storage/RecordRows.h"
#include "storage/SecretIdCipher.h"
#include "storage/ZELDBModule.h"
#include "system/SafePath.h"

namespace ferrovane::confpack {
namespace {

// A JSON number or a text holding one, as stored text; nothing otherwise.
bool NumberText(const Json::Value& value, std::string& text) {
    // Integers beyond 32 bits are refused, not truncated; a string must parse as a 32-bit integer
    // and is printed again with std::to_string, so the stored text is the parsed number's own
    // form.
    if (value.isIntegral()) {
        if (!value.isInt()) return false;  // beyond 32 bits
        text = std::to_string(value.asInt());
        return true;
    }
    if (value.isString()) {
        std::int32_t parsed = 0;
        if (!ParseInt32(value.asString(), parsed)) return false;
        text = std::to_string(parsed);
        return true;
    }
    return false;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool CManifestBuilder::Load(const Json::Value& manifest) {
    // Clearing first means Errors and Tasks describe only the manifest passed to this call.
    m_errors.clear();
    m_common.clear();
    m_tasks.clear();
    if (!manifest.isObject()) {
        m_errors.push_back("the manifest must be a JSON object with \"common\" and \"tasks\"");
        return false;
    }
    // Unknown top-level members are reported without stopping, so one run lists every problem.
    for (const auto& name : manifest.getMemberNames()) {
        if (name != "common" && name != "tasks")
            m_errors.push_back("unknown manifest member \"" + name + "\"");
    }
    // A missing member reads as null here, which LoadCommon and LoadTasks treat as empty.
    LoadCommon(manifest["common"]);
    LoadTasks(manifest["tasks"]);
    return m_errors.empty();
}

void CManifestBuilder::LoadCommon(const Json::Value& common) {
    if (common.isNull()) return;
    if (!common.isObject()) {
        m_errors.push_back("\"common\" must be an object");
        return;
    }
    const auto& known = ConfigCommonKeys();
    for (const auto& name : common.getMemberNames()) {
        const Json::Value& value = common[name];
        // Only names returned by ConfigCommonKeys may be set, so a misspelt key is reported
        // instead of being stored as a new one.
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            m_errors.push_back("common: unknown key \"" + name + "\"");
            continue;
        }
        std::string text;
        if (IsNumericConfigKey(name)) {
            if (!NumberText(value, text)) {
                m_errors.push_back("common: \"" + name + "\" must be a 32-bit integer");
                continue;
            }
            // secret_id is given in clear and stored enciphered; atoi cannot fail here because
            // text was just printed from a 32-bit int.
            if (name == key::kSecretId) text = EncipherSecretId(std::atoi(text.c_str()));
        } else if (value.isString()) {
            text = value.asString();
        } else {
            m_errors.push_back("common: \"" + name + "\" must be a string");
            continue;
        }
        // Pairs keep manifest order, and JSON member names are unique, so no key repeats.
        m_common.emplace_back(name, text);
    }
}

void CManifestBuilder::LoadTasks(const Json::Value& tasks) {
    if (tasks.isNull()) return;
    if (!tasks.isArray()) {
        m_errors.push_back("\"tasks\" must be an array");
        return;
    }
    for (Json::ArrayIndex i = 0; i < tasks.size(); ++i) {
        tagConfigTask task;
        // The index names the entry in messages, as in tasks[2]; an entry that raised any error is
        // left out of m_tasks.
        if (LoadTask(tasks[i], "tasks[" + std::to_string(i) + "]", task))
            m_tasks.push_back(std::move(task));
    }
    // What the program would refuse at start (repeated urls or files, names
    // the file system refuses, bad md5) never ships.
    std::vector<tagConfigTask> checked = m_tasks;
    // RefuseUnusableTasks works on a copy, so whatever it does to its argument leaves m_tasks as
    // loaded; m_keepRefused only decides whether its sentences become warnings or errors.
    for (const std::string& sentence : RefuseUnusableTasks(checked))
        (m_keepRefused ? m_warnings : m_errors).push_back("tasks: " + sentence);
}

bool CManifestBuilder::LoadTask(const Json::Value& entry, const std::string& where,
                                tagConfigTask& task) {
    // Errors are counted from here so the result tells whether this entry alone added any.
    const std::size_t errorsBefore = m_errors.size();
    if (!entry.isObject()) {
        m_errors.push_back(where + ": must be an object");
        return false;
    }
    // Unknown members are errors, which catches a misspelt name such as "filesize".
    for (const auto& name : entry.getMemberNames()) {
        static const char* const kMembers[] = {"url", "save_name",  "file_size",
                                               "md5", "version_id", "file_type"};
        if (std::none_of(std::begin(kMembers), std::end(kMembers),
                         [&](const char* m) { return name == m; })) {
            m_errors.push_back(where + ": unknown member \"" + name + "\"");
        }
    }
    // required decides whether absence is an error; a value of the wrong type is always one.
    auto text = [&](const char* name, std::string& field, bool required) {
        const Json::Value& value = entry[name];
        if (value.isString()) {
            field = value.asString();
        } else if (!value.isNull() || required) {
            m_errors.push_back(where + ": \"" + name + "\" must be a string");
        }
    };
    text("url", task.url, true);
    text("save_name", task.save_name, true);
    text("md5", task.md5, false);
    text("version_id", task.version_id, false);
    // The error text names the rule: a save_name must not reach outside the download folder.
    if (!task.save_name.empty() && !IsSafeRelativeName(task.save_name)) {
        m_errors.push_back(where + ": save_name \"" + task.save_name +
                           "\" would leave the download folder");
    }
    const Json::Value& size = entry["file_size"];
    // SQLite stores the size as a signed 64-bit integer.
    if (!size.isUInt64() || size.asUInt64() > static_cast<std::uint64_t>(INT64_MAX)) {
        m_errors.push_back(where + ": \"file_size\" must be a whole number of bytes");
    } else {
        task.file_size = size.asUInt64();
    }
    const Json::Value& type = entry["file_type"];
    if (type.isNull()) {
        // An absent file_type is taken from the url: "setup.exe" gives kInstallerFileType,
        // anything else 0, and the match is case-sensitive, so "SETUP.EXE" gives 0.
        task.file_type = EndsWith(task.url, ".exe") ? kInstallerFileType : 0;
    } else if (type.isInt() && (type.asInt() == 0 || type.asInt() == kInstallerFileType)) {
        task.file_type = type.asInt();
    } else {
        m_errors.push_back(where + ": \"file_type\" must be 0 or 1");
    }
    return m_errors.size() == errorsBefore;
}

bool CManifestBuilder::WriteDatabase(const std::filesystem::path& stagingFolder) {
    // The program directory is set to the staging folder before the database is opened and reset
    // to empty before returning; Build later takes the file from staging/Database/conf.db.
    platform::SetProgramDirectory(stagingFolder);
    CZELDBModule database;
    const bool opened = database.OpenConfigDatabase();
    // A failed open or task save marks the write failed, yet the common keys are still set and
    // read back, and the result combines every check.
    bool written = opened && database.SaveConfigTasks(m_tasks) == 0;
    for (const auto& [name, value] : m_common) database.SetConfigCommon(name, value);
    // Read back what was written: the common keys and the tasks must all be there.
    CZELDBModule::TextMap stored;
    std::vector<tagConfigTask> storedTasks;
    database.LoadConfigCommon(stored);
    database.LoadConfigTasks(storedTasks);
    // The key count must match exactly, and the tasks read back must equal m_tasks in order and in
    // every field.
    written = written && stored.size() == m_common.size() && storedTasks == m_tasks;
    platform::SetProgramDirectory({});
    if (!written) m_errors.push_back("conf.db could not be written in " + stagingFolder.string());
    return written;
}

bool CManifestBuilder::Build(const std::filesystem::path& programFolder) {
    std::error_code ec;
    const auto databaseFolder = programFolder / schema::kDatabaseFolder;
    // The error is ignored here; if the folder is still missing, the final rename fails and
    // reports it.
    std::filesystem::create_directories(databaseFolder, ec);
    // mkdtemp replaces the six Xs in place, so pattern then holds the real folder name; keeping it
    // inside the program folder keeps the final rename on one file system.
    std::string pattern = (programFolder / ".confpack-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        m_errors.push_back("cannot create a work folder in " + programFolder.string());
        return false;
    }
    const std::filesystem::path staging = pattern;
    bool built = WriteDatabase(staging);
    if (built) {
        const auto target = databaseFolder / schema::kConfigDbName;
        // Leftover journal, WAL and shared-memory files of the old conf.db are removed first, so
        // none of them can be paired with the new file.
        for (const char* suffix : {"-journal", "-wal", "-shm"})
            std::filesystem::remove(target.string() + suffix, ec);
        // Any removal result still in ec is replaced by the rename's own, so only the rename is
        // judged here.
        std::filesystem::rename(staging / schema::kDatabaseFolder / schema::kConfigDbName, target,
                                ec);
        if (ec) {
            m_errors.push_back("cannot move conf.db into place: " + ec.message());
            built = false;
        }
    }
    // Runs whether or not the build worked; on success the database has already been moved out.
    std::filesystem::remove_all(staging, ec);
    return built;
}

}  // namespace ferrovane::confpack
