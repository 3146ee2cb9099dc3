#include "ui/cli/FailureRun.h"

#include "platform/Translation.h"

namespace ferrovane::cli {

// Engine failures in a row, with no byte in between, after which the terminal
// stops trying: every file has had its chance and the server stays away.
constexpr int kMaxFailuresInARow = 3;

void CFailureRun::NewTask(const std::string& fileName) {
    if (fileName != m_currentFile) m_bestProgress = 0;
    m_currentFile = fileName;
    if (m_failedFile.empty()) return;
    const char* name = fileName.c_str();
    m_view.Line(fileName == m_failedFile ? platform::TrFormat("重试 %s", name)
                                         : platform::TrFormat("尝试 %s", name));
    m_failedFile.clear();
}

void CFailureRun::Progress(platform::WPARAM bytes) {
    if (bytes <= m_bestProgress) return;
    m_bestProgress = bytes;
    m_inARow = 0;
}

std::string CFailureRun::Failed(const std::string& error) {
    if (++m_inARow < kMaxFailuresInARow) {
        // Which file comes next is the download module's choice (a partly
        // done file goes first, so usually the same one): said when it comes.
        m_view.Line(platform::TrFormat("%s 下载失败（%s）", m_currentFile.c_str(), error.c_str()));
        m_failedFile = m_currentFile;
        return {};
    }
    return platform::TrFormat(
        "下载一再失败（%s，%s，连续 %d 次）：请检查服务器地址和网络连接，然后再试", error.c_str(),
        m_currentFile.c_str(), m_inARow);
}

}  // namespace ferrovane::cli
