#pragma once
// Reading back a recording: the CSV form of kalvixctl's poll output.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace kalvix::test {

inline const std::string RECORD_HEADER = "time,address,command,value";
// A row: UTC time with milliseconds, then the address, the command and the
// value as groups 1 to 3.
inline const std::regex RECORD_ROW(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z,(\d+),(\w+),(.*))");

inline std::vector<std::string> fileLines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

inline std::string fileText(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace kalvix::test
