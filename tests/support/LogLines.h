#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace kstest {

// Captured log lines without their "HH:MM:SS " time stamp.
inline std::vector<std::string> logLines(const std::string& captured) {
    std::vector<std::string> lines;
    std::istringstream in(captured);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line.size() > 9 ? line.substr(9) : line);
    }
    return lines;
}

} // namespace kstest
