#include "kestrel/bindings/manual/jsb_global_init.h"

#include "kestrel/bindings/jswrapper/SeLog.h"
#include "kestrel/bindings/jswrapper/v8/ScriptEngine.h"
#include "kestrel/bindings/manual/detail/ScriptInflate.h"
#include "kestrel/bindings/manual/xxtea.h"
#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/core/platform/ZipUtils.h"
#include "kestrel/foundation/Data.h"

#include <uv.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr const char* SOURCE_FILE = "kestrel/bindings/manual/jsb_global_init";
constexpr int32_t DEBUGGER_PORT_ATTEMPTS = 200;
constexpr int32_t MAX_PORT = 65535;

// Kept for the process across engine restarts; constant-initialised, so a key set before any
// other unit's initialisation is never overwritten by this one's.
struct InitState {
    // Optional, so that the state stays a constant initializer with every compiler (clang's
    // std::string is not one); empty until a key is set.
    std::optional<std::string> scriptKey;
    // Made by the first jsb_init_file_operation_delegate, never released.
    se::ScriptEngine::FileOperationDelegate* delegate = nullptr;
};

constinit InitState gState;

struct FreeDeleter {
    void operator()(unsigned char* bytes) const { std::free(bytes); }
};
using MallocBuffer = std::unique_ptr<unsigned char, FreeDeleter>;

std::string encryptedTwin(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot == 0) return path + ".jsc";
    return path.substr(0, dot) + ".jsc";
}

// The plain script of an encrypted twin, or false after one error line naming the twin. The
// file is outside input (bundle or hot update): its size is checked before it is read and
// decrypted, and the inflated text is bounded.
bool decryptTwin(ks::FileUtils* files, const std::string& twin, MallocBuffer& out,
                 uint32_t& outLength) {
    out.reset();
    outLength = 0;
    const int64_t fileSize = files->getFileSize(twin);
    ks::Data data;
    if (fileSize > 4 && fileSize <= int64_t(ks::bindings::MAX_SCRIPT_SIZE)) {
        data = files->getDataFromFile(twin);
    }
    uint32_t plainLength = 0;
    MallocBuffer plain;
    if (data.getSize() > 4 && data.getSize() <= ks::bindings::MAX_SCRIPT_SIZE) {
        const std::string key = gState.scriptKey.value_or(std::string());
        plain.reset(xxtea_decrypt(data.getBytes(), data.getSize(),
                                  reinterpret_cast<const unsigned char*>(key.data()),
                                  static_cast<uint32_t>(key.size()), &plainLength));
    }
    if (plain == nullptr) {
        SE_REPORT_ERROR(SOURCE_FILE, "Can't decrypt code for %s", twin.c_str());
        return false;
    }
    if (ks::ZipUtils::isGZipBuffer(plain.get(), plainLength)) {
        unsigned char* inflated = nullptr;
        const uint32_t inflatedLength = ks::bindings::inflateScript(
            plain.get(), plainLength, &inflated, ks::bindings::MAX_SCRIPT_SIZE);
        if (inflated == nullptr) {
            SE_REPORT_ERROR(SOURCE_FILE, "Can't decrypt code for %s", twin.c_str());
            return false;
        }
        out.reset(inflated);
        outLength = inflatedLength;
        return true;
    }
    out = std::move(plain);
    outLength = plainLength;
    return true;
}

void readFileBytes(const std::string& path,
                   const std::function<void(const uint8_t*, size_t)>& receiver) {
    ks::FileUtils* files = ks::FileUtils::getInstance();
    if (files == nullptr) return;
    const std::string twin = encryptedTwin(path);
    if (files->isFileExist(twin)) {
        MallocBuffer bytes;
        uint32_t length = 0;
        if (decryptTwin(files, twin, bytes, length)) receiver(bytes.get(), length);
        return;
    }
    const ks::Data data = files->getDataFromFile(path);
    receiver(data.getBytes(), data.getSize());
}

std::string getStringFromFile(const std::string& path) {
    ks::FileUtils* files = ks::FileUtils::getInstance();
    if (files == nullptr) return {};
    const std::string twin = encryptedTwin(path);
    if (files->isFileExist(twin)) {
        MallocBuffer bytes;
        uint32_t length = 0;
        if (!decryptTwin(files, twin, bytes, length)) return {};
        return std::string(reinterpret_cast<const char*>(bytes.get()), length);
    }
    if (files->isFileExist(path)) return files->getStringFromFile(path);
    SE_REPORT_E("ScriptEngine::onGetStringFromFile %s not found, possible missing file.\n",
                path.c_str());
    return {};
}

std::string resolveFullPath(const std::string& path) {
    ks::FileUtils* files = ks::FileUtils::getInstance();
    if (files == nullptr) return {};
    const std::string twin = encryptedTwin(path);
    return files->fullPathForFilename(files->isFileExist(twin) ? twin : path);
}

bool checkFileExists(const std::string& path) {
    ks::FileUtils* files = ks::FileUtils::getInstance();
    return files != nullptr && files->isFileExist(path);
}

// True when a listener can take the port now (the probe's socket is closed again at once).
bool canListenOn(uv_loop_t* loop, int32_t port) {
    if (port <= 0 || port > MAX_PORT) return false;
    uv_tcp_t server;
    if (uv_tcp_init(loop, &server) != 0) return false;
    sockaddr_in address{};
    bool ok = uv_ip4_addr("0.0.0.0", port, &address) == 0 &&
              uv_tcp_bind(&server, reinterpret_cast<const sockaddr*>(&address), 0) == 0;
    // libuv reports a taken port at listen, not at bind.
    ok = ok && uv_listen(reinterpret_cast<uv_stream_t*>(&server), 5, nullptr) == 0;
    uv_close(reinterpret_cast<uv_handle_t*>(&server), nullptr);
    uv_run(loop, UV_RUN_DEFAULT); // completes the close before the handle leaves scope
    return ok;
}

} // namespace

void jsb_init_file_operation_delegate() {
    se::ScriptEngine::FileOperationDelegate*& delegate = gState.delegate;
    if (delegate == nullptr) delegate = new se::ScriptEngine::FileOperationDelegate();
    if (!delegate->isValid()) {
        delegate->onReadFileBytes = readFileBytes;
        delegate->onGetStringFromFile = getStringFromFile;
        delegate->onResolveFullPath = resolveFullPath;
        delegate->onCheckFileExists = checkFileExists;
    }
    if (se::ScriptEngine* engine = se::ScriptEngine::getInstance()) {
        engine->setFileOperationDelegate(*delegate);
    }
}

void jsb_set_script_key(const std::string& key) { gState.scriptKey = key; }

bool jsb_enable_script_debugger(const std::string& debuggerServerAddr, int32_t port,
                                bool isWaitForConnect) {
    if (port == 0 || debuggerServerAddr.empty()) return false;
    // 64-bit sums: a port near the 32-bit limit must not overflow.
    int64_t found = int64_t(port) + DEBUGGER_PORT_ATTEMPTS;
    uv_loop_t loop;
    if (uv_loop_init(&loop) == 0) {
        for (int32_t attempt = 0; attempt < DEBUGGER_PORT_ATTEMPTS; ++attempt) {
            const int64_t candidate = int64_t(port) + attempt;
            if (candidate <= MAX_PORT && canListenOn(&loop, static_cast<int32_t>(candidate))) {
                found = candidate;
                break;
            }
        }
        uv_loop_close(&loop);
    }
    if (se::ScriptEngine* engine = se::ScriptEngine::getInstance()) {
        engine->enableDebugger(debuggerServerAddr, static_cast<int32_t>(found), isWaitForConnect);
    } else {
        se::ScriptEngine::setPendingDebugger(debuggerServerAddr, static_cast<int32_t>(found),
                                             isWaitForConnect);
    }
    return true;
}
