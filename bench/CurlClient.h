#pragma once

// libcurl's own client for the patrol benchmarks: the limit the program's
// transfers are measured against.

#include "PatrolRun.h"

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

struct CurlFigures {
    std::size_t good = 0;  // pages that came whole with status 200
    double wall = 0;
    double cpu = 0;        // of the client's thread alone: the servers run on others
    long connections = 0;  // made
};

// The pages fetched by a libcurl multi client that works as the program's
// transfers do: at most 32 at once and 4 per address, connections kept alive,
// HTTP/2 where offered, certificates verified against the authority in caFile
// (empty: plain http). Each page is good when it has pageBytes bytes.
CurlFigures FetchWithCurl(const std::vector<Page>& pages, const std::vector<std::string>& addresses,
                          const std::string& caFile, std::size_t pageBytes);

}  // namespace bench
