// Builds conf.db of a program folder from a JSON manifest: the common keys
// (secret_id given in clear and stored enciphered) and the task list. The
// file is written beside the target and renamed into place, so a failed
// build leaves the previous conf.db as it was. reg.db is never touched.
#pragma once

#include <json/json.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/ConfigTask.h"

namespace ferrovane::confpack {

class CManifestBuilder {
public:
    // Entries the program refuses at start (repeated urls or files, unusable
    // names, bad md5) are errors; kept, they become warnings. Only tests of
    // the program's own checks want such a file.
    void SetKeepRefused(bool keep) { m_keepRefused = keep; }
    // False with the reasons in Errors() when the manifest is not usable.
    bool Load(const Json::Value& manifest);
    // Writes <programFolder>/Database/conf.db.
    bool Build(const std::filesystem::path& programFolder);

    const std::vector<std::string>& Errors() const { return m_errors; }
    const std::vector<std::string>& Warnings() const { return m_warnings; }
    const std::vector<tagConfigTask>& Tasks() const { return m_tasks; }

private:
    void LoadCommon(const Json::Value& common);
    void LoadTasks(const Json::Value& tasks);
    bool LoadTask(const Json::Value& entry, const std::string& where, tagConfigTask& task);
    bool WriteDatabase(const std::filesystem::path& stagingFolder);

    std::vector<std::pair<std::string, std::string>> m_common;
    std::vector<tagConfigTask> m_tasks;
    std::vector<std::string> m_errors;
    std::vector<std::string> m_warnings;
    bool m_keepRefused = false;
};

}  // namespace ferrovane::confpack
