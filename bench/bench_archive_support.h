// What the archive benchmarks share: a clock in seconds, the median of
// samples, a count taken from the environment and a temporary folder.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace halvo::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double Median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2),
                     samples.end());
    return samples[samples.size() / 2];
}

// The positive count in the environment variable, else the default.
inline std::int32_t CountFromEnvironment(const char* variable, std::int32_t fallback) {
    const char* text = std::getenv(variable);
    const std::int32_t count = text == nullptr ? 0 : std::atoi(text);
    return count > 0 ? count : fallback;
}

// A fresh folder under the temporary folder, removed with its contents.
struct TFolder {
    explicit TFolder(const std::string& prefix) {
        std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(templ.data()) != nullptr) path = templ;
    }
    ~TFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;
    std::string path;
};

}  // namespace halvo::bench
