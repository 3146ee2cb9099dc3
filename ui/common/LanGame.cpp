#include "ui/common/LanGame.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <fstream>

#include "config/ConfigFacade.h"
#include "config/LanGame.h"
#include "model/RegSetting.h"
#include "net/LocalNetwork.h"
#include "platform/DebugOutput.h"
#include "platform/Translation.h"
#include "ui/common/DisplayText.h"

namespace ferrovane {
namespace {

// A helper's "address:port" from its URL "http://address:port/ferrovane/…".
std::string HelperOf(const std::string& url) {
    const auto begin = url.find("://");
    if (begin == std::string::npos) return {};
    const auto end = url.find('/', begin + 3);
    return url.substr(begin + 3, end == std::string::npos ? end : end - begin - 3);
}

std::string HelperKey(const tagLanPeer& peer) {
    return peer.address + ":" + std::to_string(peer.port);
}

// This machine's addresses on the local network (IPv4: what is announced).
std::vector<std::string> LocalAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return addresses;
    for (const ifaddrs* entry = all; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP))
            continue;
        if (!IsLocalNetworkAddress(entry->ifa_addr, sizeof(sockaddr_in))) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
            addresses.emplace_back(text);
    }
    ::freeifaddrs(all);
    return addresses;
}

}  // namespace

bool CLanHelpers::Enabled() const { return m_enabled.value_or(ConfigUserSetting().lan_peers); }

void CLanHelpers::Listen(const std::string& digest) {
    if (m_listener.Running() && digest == m_digest) return;
    m_listener.Stop();
    m_digest = digest;
    std::string error;
    // A port another program holds still lets announcements through (the
    // port is shared); without it the publisher alone serves, as before.
    if (m_listener.Start(digest, error, m_discoveryPort))
        m_listeningSince = std::chrono::steady_clock::now();
}

std::string CLanHelpers::HelperUrlFor(const tagRegTask& task) {
    // Nothing could check a helper's bytes without the list's size and MD5.
    if (task.md5.size() != 32 || task.file_size == 0 || !Enabled()) return {};
    // Asked a few times per file: the list is looked at anew only when the
    // configuration replaced it (a copy and a search of thousands of entries
    // per look cost more than the small files themselves).
    auto list = SharedConfigFileList();
    if (list != m_list) {
        m_places.clear();
        for (std::size_t i = 0; i < list->size(); ++i)
            m_places.emplace((*list)[i].url, static_cast<std::uint32_t>(i));
        if (!m_list || *list != *m_list) m_digest.clear();
        m_list = std::move(list);
    }
    const auto place = m_places.find(task.url);
    if (place == m_places.end()) return {};
    if (m_digest.empty()) {
        const std::string digest = LanListDigest(*m_list);
        if (digest.empty()) return {};
        Listen(digest);
    } else {
        Listen(m_digest);
    }
    for (const auto& peer : m_listener.Peers()) {
        if (m_dropped.count(HelperKey(peer))) continue;
        const std::string host =
            peer.address.find(':') == std::string::npos ? peer.address : "[" + peer.address + "]";
        return "http://" + host + ":" + std::to_string(peer.port) + "/ferrovane/" + m_digest + "/" +
               std::to_string(place->second);
    }
    return {};
}

bool CLanHelpers::StillListening() {
    if (!Enabled() || !m_listener.Running() ||
        std::chrono::steady_clock::now() - m_listeningSince >= kFirstListen)
        return false;
    const tagZELStatistic statistic = ConfigStatistic();
    return statistic.total_size - statistic.complete_size - statistic.current_bytes >=
           kWorthWaitingBytes;
}

void CLanHelpers::Drop(const std::string& helperUrl) {
    std::string key = HelperOf(helperUrl);
    if (key.size() > 2 && key.front() == '[') {
        const auto close = key.find(']');
        if (close != std::string::npos) key = key.substr(1, close - 1) + key.substr(close + 1);
    }
    if (!key.empty()) m_dropped.insert(key);
}

std::uint64_t HalfOfTheLink() {
    std::uint64_t fastestMbit = 0;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return 0;
    std::set<std::string> seen;
    for (const ifaddrs* entry = all; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name || (entry->ifa_flags & IFF_LOOPBACK) ||
            !seen.insert(entry->ifa_name).second)
            continue;
        std::ifstream speed(std::string("/sys/class/net/") + entry->ifa_name + "/speed");
        long long mbit = 0;
        if (speed >> mbit && mbit > 0)
            fastestMbit = std::max(fastestMbit, static_cast<std::uint64_t>(mbit));
    }
    ::freeifaddrs(all);
    return fastestMbit * 1000 * 1000 / 8 / 2;
}

namespace {

// The files of the folder in use that reg.db books complete, by their
// place in the list.
std::vector<tagSharedFile> CompleteFilesOf(const std::vector<tagConfigTask>& list) {
    const std::vector<tagRegTask> states = ConfigTasks();
    const std::string folder = ConfigDownloadFolder();
    std::vector<tagSharedFile> files;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto state = std::find_if(states.begin(), states.end(),
                                        [&](const tagRegTask& t) { return t.url == list[i].url; });
        if (state == states.end() || state->task_status != TaskStatus::Complete ||
            list[i].file_size == 0)
            continue;
        files.push_back({static_cast<std::uint32_t>(i),
                         std::filesystem::path(folder) / list[i].save_name, list[i].file_size});
    }
    return files;
}

}  // namespace

std::optional<CLanShare::Shared> CLanShare::Start(std::string& error, std::uint16_t discoveryPort) {
    const std::vector<tagConfigTask> list = ConfigFileList();
    tagShareOptions options;
    options.listDigest = LanListDigest(list);
    options.files = CompleteFilesOf(list);
    const tagRegSetting setting = ConfigUserSetting();
    options.uploadLimit = setting.upload_limit && setting.upload_speed > 0
                              ? static_cast<std::uint64_t>(setting.upload_speed) * 1024
                              : HalfOfTheLink();
    Shared shared;
    shared.files = options.files.size();
    shared.uploadLimit = options.uploadLimit;
    shared.digest = options.listDigest;
    if (options.listDigest.empty() || options.files.empty()) {
        error = platform::Tr("下载目录中还没有下载完成的游戏文件可以共享");
        return std::nullopt;
    }
    const std::string digest = options.listDigest;
    std::string why;
    if (!m_server.Start(std::move(options), why) ||
        !m_announcer.Start(digest, m_server.Port(), why, discoveryPort)) {
        // The system's own words are for the debug output.
        platform::OutputDebugString("share: " + why);
        m_server.Stop();
        error = platform::Tr("无法打开网络端口");
        return std::nullopt;
    }
    shared.port = m_server.Port();
    shared.addresses = LocalAddresses();
    m_shared = shared;
    return shared;
}

bool CLanShare::Refresh() {
    if (!Running()) return false;
    const std::vector<tagConfigTask> list = ConfigFileList();
    if (LanListDigest(list) != m_shared.digest) return false;
    std::vector<tagSharedFile> files = CompleteFilesOf(list);
    m_shared.files = files.size();
    m_server.SetFiles(std::move(files));
    return true;
}

void CLanShare::Stop() {
    m_announcer.Stop();
    m_server.Stop();
}

std::string SharingText(const CLanShare::Shared& shared) {
    std::string where;
    for (const auto& address : shared.addresses)
        where += (where.empty() ? "" : ", ") + address + ":" + std::to_string(shared.port);
    if (where.empty()) where = platform::TrFormat("端口 %u", static_cast<unsigned>(shared.port));
    return platform::TrFormat("在局域网中共享游戏：%zu 个文件，在 %s（按 Ctrl-C 停止）",
                              shared.files, where.c_str());
}

std::string FromLanText(std::uint64_t bytes) {
    return platform::TrFormat("局域网：%s", display::SizeText(static_cast<double>(bytes)).c_str());
}

}  // namespace ferrovane
