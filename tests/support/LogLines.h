#pragma once

#include <gtest/gtest.h>

#include <functional>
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

// The log lines an action prints, time stamps cut.
inline std::vector<std::string> captureLogLines(const std::function<void()>& action) {
    ::testing::internal::CaptureStdout();
    action();
    return logLines(::testing::internal::GetCapturedStdout());
}

// Warnings and errors only: shader compiles and the like print information lines.
inline std::vector<std::string> withoutInfoLines(const std::vector<std::string>& lines) {
    std::vector<std::string> result;
    for (const std::string& line : lines) {
        if (line.rfind("[INFO]", 0) != 0) result.push_back(line);
    }
    return result;
}

} // namespace kstest
