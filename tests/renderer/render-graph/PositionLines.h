#pragma once

#include "tests/support/LogLines.h"

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace kstest {

// What a refusal's position line reads as once markPositions has seen it.
inline const std::string kPositionLine = "[ERROR]: [ERROR] file <position>";

// The captured lines with each well-formed position line ("[ERROR] file <path>: line <n> ")
// replaced by kPositionLine, so a test pins the message text and the line count exactly while
// the path (the unit's own file name) stays free.
inline std::vector<std::string> markPositions(std::vector<std::string> lines) {
    static const std::regex position(R"(\[ERROR\]: \[ERROR\] file .+: line [0-9]+ )");
    for (std::string& line : lines) {
        if (std::regex_match(line, position)) line = kPositionLine;
    }
    return lines;
}

// The log lines an action prints, position lines marked.
inline std::vector<std::string> captureMarkedLines(const std::function<void()>& action) {
    return markPositions(captureLogLines(action));
}

} // namespace kstest
