#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ks {

class BaseEngine;

// One running game: it owns the engine. Abstract, no behaviour of its own; the operations are
// those of ks::KestrelApplication. Main thread only.
class BaseApplication {
public:
    BaseApplication(const BaseApplication&) = delete;
    BaseApplication& operator=(const BaseApplication&) = delete;
    virtual ~BaseApplication() = default;

    virtual int32_t init() = 0;
    virtual int32_t run(int argc, const char** argv) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void restart() = 0;
    virtual void close() = 0;
    virtual std::shared_ptr<BaseEngine> getEngine() const = 0;
    virtual const std::vector<std::string>& getArguments() const = 0;
    virtual void setArguments(int argc, const char** argv) = 0;

protected:
    BaseApplication() = default;
};

} // namespace ks
