// Files this process is writing now that another session of the process
// must not take for a dead writer's left-over (a super-journal, a restore
// record, a store file under its temporary name), and the writer's process
// id in such a file's name.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace halvo {

class TORXActiveFiles {
public:
    void Add(const std::string& path) {
        std::lock_guard<std::mutex> guard(mutex_);
        paths_.insert(path);
    }
    void Remove(const std::string& path) {
        std::lock_guard<std::mutex> guard(mutex_);
        paths_.erase(path);
    }
    bool Contains(const std::string& path) {
        std::lock_guard<std::mutex> guard(mutex_);
        return paths_.count(path) != 0;
    }

private:
    std::mutex mutex_;
    std::set<std::string> paths_;
};

// Registers a path for the length of a scope.
class TORXActiveFile {
public:
    TORXActiveFile(TORXActiveFiles& files, std::string path) : files_(files), path_(std::move(path)) {
        files_.Add(path_);
    }
    ~TORXActiveFile() { files_.Remove(path_); }
    TORXActiveFile(const TORXActiveFile&) = delete;
    TORXActiveFile& operator=(const TORXActiveFile&) = delete;

private:
    TORXActiveFiles& files_;
    std::string path_;
};

// The process id of "<stem>-<pid>-<n><extension>"; 0 when the name has
// another form.
inline std::uint32_t WriterProcessOfName(const std::string& name, const std::string& extension) {
    if (name.size() < extension.size()) return 0;
    const std::string stem = name.substr(0, name.size() - extension.size());
    const size_t last = stem.rfind('-');
    if (last == std::string::npos || last == 0) return 0;
    const size_t first = stem.rfind('-', last - 1);
    if (first == std::string::npos) return 0;
    const std::string digits = stem.substr(first + 1, last - first - 1);
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    const unsigned long long value = std::stoull(digits);
    return value > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(value);
}

}  // namespace halvo
