#pragma once

// The hot-update tests' world: a current application whose scheduler the test runs, the platform
// file utilities over a temporary folder (bundle, storage), and a loopback server that serves a
// remote release from memory and records what was asked of it.

#include "extensions/assets-manager/AssetsManagerEx.h"
#include "extensions/assets-manager/EventAssetsManagerEx.h"
#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/core/platform/BaseApplication.h"
#include "kestrel/core/platform/BaseEngine.h"
#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/Scheduler.h"
#include "kestrel/platform/apple/FileUtilsApple.h"
#include "platform-shims/dispatch/Dispatch.h"
#include "tests/support/TempDir.h"
#include "tests/support/http/HttpTestServer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kstest {

inline std::string md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const char HEX[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += HEX[digest[i] >> 4];
        hex += HEX[digest[i] & 0xF];
    }
    return hex;
}

inline std::string readFileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One asset of a test release.
struct TestAsset {
    std::string key;
    std::string content; // what the server serves and what the md5 is taken of
    bool compressed{false};
    std::string md5{}; // empty: the content's md5
    bool listSize{true}; // write "size" into the manifest
};

// One event as the script callback saw it, figures read at that moment.
struct SeenEvent {
    int code;
    std::string assetId;
    std::string message;
    int curleCode;
    int curlmCode;
    int totalFiles;
    int downloadedFiles;
    float percent; // a fraction
    double totalBytes;
};

class SchedulerEngine final : public ks::BaseEngine {
public:
    SchedulerEngine() : scheduler(std::make_shared<ks::Scheduler>()) {}
    int32_t init() override { return 0; }
    int32_t run() override { return 0; }
    void pause() override {}
    void resume() override {}
    int32_t restart() override { return 0; }
    void close() override {}
    uint32_t getTotalFrames() const override { return 0; }
    void setPreferredFramesPerSecond(int32_t) override {}
    std::shared_ptr<ks::Scheduler> getScheduler() const override { return scheduler; }
    bool isInited() const override { return true; }
    std::shared_ptr<ks::Scheduler> scheduler;
};

class SchedulerApplication final : public ks::BaseApplication {
public:
    SchedulerApplication() : engine(std::make_shared<SchedulerEngine>()) {}
    int32_t init() override { return 0; }
    int32_t run(int, const char**) override { return 0; }
    void pause() override {}
    void resume() override {}
    void restart() override {}
    void close() override {}
    std::shared_ptr<ks::BaseEngine> getEngine() const override { return engine; }
    const std::vector<std::string>& getArguments() const override { return arguments; }
    void setArguments(int, const char**) override {}
    std::shared_ptr<SchedulerEngine> engine;
    std::vector<std::string> arguments;
};

class HotUpdateTest : public ::testing::Test {
protected:
    using Manager = ks::extension::AssetsManagerEx;
    using State = Manager::State;
    using Code = ks::extension::EventAssetsManagerEx::EventCode;

    void SetUp() override {
        // The test's own file utilities: the process-wide instance while it lives.
        _fileUtils = std::make_unique<ks::FileUtilsApple>();
        auto application = ks::ApplicationRegistry::getInstance()
                               ->createApplication<SchedulerApplication>(0, nullptr);
        _application = static_cast<SchedulerApplication*>(application.get());
        _dir = makeTempDir("ks-hotupdate");
        ASSERT_FALSE(_dir.empty());
        _savedPaths = ks::FileUtils::getInstance()->getOriginalSearchPaths();
        _server.setHandler([this](const HttpTestServer::Request& request,
                                  HttpTestServer::Response& response) {
            return serve(request, response);
        });
        ASSERT_TRUE(_server.start());
    }

    void TearDown() override {
        _server.stop();
        drain();
        shim::mainqueue::discardAll();
        ks::FileUtils::getInstance()->setSearchPaths(_savedPaths);
        ks::ApplicationRegistry::getInstance()->releaseAllApplications();
        std::filesystem::remove_all(_dir);
        _fileUtils.reset();
    }

    // The server again, on the port the manifests name.
    bool restartServer() {
        const int port = _server.port();
        _server.stop();
        return _server.start(HttpTestServer::Tls::NONE, port);
    }

    std::string bundleManifest() const { return (_dir / "bundle" / "project.manifest").string(); }
    std::string storage() const { return (_dir / "hot").string() + "/"; }
    std::string tempStorage() const { return (_dir / "hot_temp").string() + "/"; }

    // A release's manifest; the URLs point at the loopback server.
    std::string manifestText(const std::string& version, const std::vector<TestAsset>& assets,
                             const std::string& extra = "") const {
        std::string text = "{\n\"packageUrl\": \"" + _server.url("/pkg") +
                           "\",\n\"remoteManifestUrl\": \"" + _server.url("/project.manifest") +
                           "\",\n\"remoteVersionUrl\": \"" + _server.url("/version.manifest") +
                           "\",\n\"version\": \"" + version + "\",\n" + extra + "\"assets\": {";
        for (size_t i = 0; i < assets.size(); ++i) {
            const TestAsset& asset = assets[i];
            text += (i ? ",\n" : "\n") + std::string("\"") + asset.key + "\": {\"md5\": \"" +
                    (asset.md5.empty() ? md5Hex(asset.content) : asset.md5) + "\"";
            if (asset.listSize) text += ", \"size\": " + std::to_string(asset.content.size());
            if (asset.compressed) text += ", \"compressed\": true";
            text += "}";
        }
        return text + "}\n}\n";
    }

    void writeBundle(const std::string& version, const std::vector<TestAsset>& assets) {
        writeFile(bundleManifest(), manifestText(version, assets));
    }

    // What the server serves: the release's manifest, its version file and its files.
    void publish(const std::string& version, const std::vector<TestAsset>& assets) {
        std::lock_guard lock(_mutex);
        _files.clear();
        _files["/project.manifest"] = manifestText(version, assets);
        _files["/version.manifest"] = "{\"version\": \"" + version + "\"}";
        for (const TestAsset& asset : assets) _files["/pkg/" + asset.key] = asset.content;
    }

    void setServed(const std::string& path, const std::string& body) {
        std::lock_guard lock(_mutex);
        _files[path] = body;
    }

    void unpublish(const std::string& path) {
        std::lock_guard lock(_mutex);
        _files.erase(path);
    }

    // Request targets, path and query, in arrival order.
    std::vector<std::string> targets() const {
        std::vector<std::string> all;
        for (const auto& request : _server.requests()) all.push_back(request.target);
        return all;
    }

    std::vector<std::string> packageTargets() const {
        std::vector<std::string> assets;
        for (const std::string& target : targets()) {
            if (target.rfind("/pkg/", 0) == 0) assets.push_back(target);
        }
        std::sort(assets.begin(), assets.end());
        return assets;
    }

    ks::IntrusivePtr<Manager> makeManager() {
        ks::IntrusivePtr<Manager> manager(new Manager(bundleManifest(), storage()));
        listen(manager.get());
        return manager;
    }

    void listen(Manager* manager) {
        manager->setEventCallback([this](ks::extension::EventAssetsManagerEx* event) {
            _events.push_back({static_cast<int>(event->getEventCode()), event->getAssetId(),
                               event->getMessage(), event->getCURLECode(), event->getCURLMCode(),
                               event->getTotalFiles(), event->getDownloadedFiles(),
                               event->getPercent(), event->getTotalBytes()});
            if (_onEvent) _onEvent(*event);
        });
    }

    // Runs the main queue (downloads) and the scheduler's posted functions (pool completions)
    // until `done` holds; bounded, so a lost result fails instead of hanging.
    bool runUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            drain();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    bool runUntilEvent(Code code) {
        return runUntil([&] { return hasEvent(code); });
    }

    // One tick: due main-queue blocks, the scheduler's timers (a resumed download starts on one)
    // in real time, then its posted functions.
    void drain() {
        while (shim::mainqueue::runOneDue(shim::DispatchClock::now())) {
        }
        const auto now = std::chrono::steady_clock::now();
        const float dt = std::chrono::duration<float>(now - _lastTick).count();
        _lastTick = now;
        _application->engine->scheduler->update(dt);
        _application->engine->scheduler->runPostedFunctions();
    }

    bool hasEvent(Code code) const { return countEvents(code) > 0; }
    int countEvents(Code code) const {
        int count = 0;
        for (const SeenEvent& event : _events) count += event.code == static_cast<int>(code);
        return count;
    }
    std::vector<int> codes() const {
        std::vector<int> all;
        for (const SeenEvent& event : _events) all.push_back(event.code);
        return all;
    }
    const SeenEvent* firstEvent(Code code) const {
        for (const SeenEvent& event : _events) {
            if (event.code == static_cast<int>(code)) return &event;
        }
        return nullptr;
    }

    bool serve(const HttpTestServer::Request& request, HttpTestServer::Response& response) {
        if (_slowPackage && request.path.rfind("/pkg/", 0) == 0) _slowPackage();
        std::lock_guard lock(_mutex);
        const auto found = _files.find(request.path);
        if (found == _files.end()) {
            response.status = 404;
            response.body = "not found";
        } else {
            response.body = found->second;
        }
        return true;
    }

    std::unique_ptr<ks::FileUtilsApple> _fileUtils;
    SchedulerApplication* _application{nullptr};
    std::filesystem::path _dir;
    std::vector<std::string> _savedPaths;
    HttpTestServer _server;
    std::mutex _mutex;
    std::map<std::string, std::string> _files;
    std::vector<SeenEvent> _events;
    std::function<void(ks::extension::EventAssetsManagerEx&)> _onEvent;
    std::function<void()> _slowPackage;
    std::chrono::steady_clock::time_point _lastTick{std::chrono::steady_clock::now()}; // runs on the server's threads for each /pkg/ request
};

} // namespace kstest
