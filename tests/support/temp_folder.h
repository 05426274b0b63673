#pragma once
// A folder of a test's own for the files it writes, removed with it.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kalvix::test {

class TempFolder {
  public:
    // Named after `prefix` and the process, so parallel test programs never meet.
    explicit TempFolder(const std::string& prefix)
        : _path(std::filesystem::temp_directory_path() /
                (prefix + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(_path);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return _path; }
    std::filesystem::path operator/(const std::string& name) const { return _path / name; }
    // Writes `text` into the file `name` in the folder; returns its path.
    std::string write(const std::string& name, const std::string& text) const {
        const auto file = _path / name;
        std::ofstream(file) << text;
        return file.string();
    }

  private:
    std::filesystem::path _path;
};

}  // namespace kalvix::test
