#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// The names in `folder`, hidden ones included, sorted.
inline std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh folder under the system's temporary folder, removed afterwards.
// When no folder can be made the constructor throws, which fails the test
// that wanted it: a test never goes on with an empty path, which would put
// its files into the current folder or the root.
class ScratchDir {
  public:
    ScratchDir() {
        const std::filesystem::path temp = std::filesystem::temp_directory_path();
        std::string pattern = (temp / "zovazivi-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(),
                                    "no scratch folder in " + temp.string());
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }
    // Names in the folder, sorted.
    std::vector<std::string> Names() const { return NamesIn(path_); }

  private:
    std::string path_;
};
