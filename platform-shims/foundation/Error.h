#pragma once

#include <memory>
#include <string>

namespace ns {

// A failure reported by a Foundation call: a code (errno for file operations) and a text.
class Error {
public:
    Error(int code, std::string description) : _code(code), _description(std::move(description)) {}
    static std::shared_ptr<Error> errorWithCode(int code, std::string description) {
        return std::make_shared<Error>(code, std::move(description));
    }
    int code() const { return _code; }
    const std::string& localizedDescription() const { return _description; }

private:
    int _code;
    std::string _description;
};

using ErrorPtr = std::shared_ptr<Error>;

} // namespace ns
