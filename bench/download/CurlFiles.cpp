// libcurl alone, as a yardstick for the pipeline: reads "url<TAB>path" lines
// from standard input and fetches them one after another over one reused
// connection. With --sync each file is written to "<path>.part", flushed with
// fdatasync and renamed, the least a downloader that survives a power cut
// does per file. Prints the seconds it took.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

std::size_t WriteAll(char* data, std::size_t, std::size_t size, void* user) {
    const int fd = *static_cast<int*>(user);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(fd, data + done, size - done);
        if (wrote <= 0) return 0;
        done += static_cast<std::size_t>(wrote);
    }
    return size;
}

bool Fetch(CURL* curl, const std::string& url, const std::string& path, bool sync) {
    const std::string partial = sync ? path + ".part" : path;
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fd);
    long status = 0;
    bool ok = curl_easy_perform(curl) == CURLE_OK &&
              curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    if (ok && sync) ok = ::fdatasync(fd) == 0;
    ::close(fd);
    if (ok && sync) ok = ::rename(partial.c_str(), path.c_str()) == 0;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const bool sync = argc > 1 && std::strcmp(argv[1], "--sync") == 0;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteAll);
    const auto start = std::chrono::steady_clock::now();
    std::string line;
    int failed = 0;
    while (std::getline(std::cin, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        if (!Fetch(curl, line.substr(0, tab), line.substr(tab + 1), sync)) ++failed;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    curl_easy_cleanup(curl);
    curl_global_cleanup();
    std::printf("%.3f\n", took.count());
    if (failed) std::fprintf(stderr, "%d files failed\n", failed);
    return failed ? 1 : 0;
}
