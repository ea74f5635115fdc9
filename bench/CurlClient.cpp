#include "CurlClient.h"

#include <curl/curl.h>
#include <time.h>

#include <chrono>
#include <deque>
#include <map>

namespace bench {
namespace {

constexpr int kAtOnce = 32;
constexpr int kPerAddress = 4;

double ThreadCpu() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void* bytes) {
    *static_cast<std::size_t*>(bytes) += size * count;
    return size * count;
}

struct Transfer {
    std::size_t page = 0;
    std::string address;
    std::size_t bytes = 0;
};

}  // namespace

CurlFigures FetchWithCurl(const std::vector<Page>& pages, const std::vector<std::string>& addresses,
                          const std::string& caFile, std::size_t pageBytes) {
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, long{kAtOnce});
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, long{kAtOnce});
    std::map<std::string, std::deque<std::size_t>> waiting;  // by address
    std::map<std::string, int> active;
    for (std::size_t page = 0; page < pages.size(); ++page) {
        waiting[addresses[page % addresses.size()]].push_back(page);
    }
    std::vector<CURL*> idle;
    CurlFigures figures;
    int running = 0;
    int done = 0;
    int good = 0;

    const double clientBefore = ThreadCpu();
    const auto start = std::chrono::steady_clock::now();
    auto startReady = [&] {
        for (auto& [address, queue] : waiting) {
            while (!queue.empty() && running < kAtOnce && active[address] < kPerAddress) {
                CURL* easy = idle.empty() ? curl_easy_init() : idle.back();
                if (!idle.empty()) idle.pop_back();
                auto* transfer = new Transfer{queue.front(), address, 0};
                queue.pop_front();
                curl_easy_setopt(easy, CURLOPT_URL, pages[transfer->page].url.c_str());
                curl_easy_setopt(easy, CURLOPT_PROXY, "");
                if (!caFile.empty()) {
                    curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
                    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
                }
                curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_2TLS});
                curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
                curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 60'000L);
                curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Discard);
                curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer->bytes);
                curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer);
                curl_multi_add_handle(multi, easy);
                ++running;
                ++active[address];
            }
        }
    };
    startReady();
    while (done < static_cast<int>(pages.size())) {
        int still = 0;
        curl_multi_perform(multi, &still);
        for (int left = 0; CURLMsg* message = curl_multi_info_read(multi, &left);) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            Transfer* transfer = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
            long status = 0;
            long connects = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
            figures.connections += connects;
            if (message->data.result == CURLE_OK && status == 200 && transfer->bytes == pageBytes) {
                ++good;
            }
            curl_multi_remove_handle(multi, easy);
            idle.push_back(easy);
            --running;
            --active[transfer->address];
            ++done;
            delete transfer;
        }
        startReady();
        if (done < static_cast<int>(pages.size()))
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    figures.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.cpu = ThreadCpu() - clientBefore;
    figures.good = static_cast<std::size_t>(good);
    for (CURL* easy : idle) {
        curl_easy_cleanup(easy);
    }
    curl_multi_cleanup(multi);

    return figures;
}

}  // namespace bench
