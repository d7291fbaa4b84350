#include "kestrel/storage/local-storage/LocalStorage.h"

#include "kestrel/foundation/Log.h"

#include <sqlite3.h>

#include <climits>
#include <cstdio>

namespace ks::LocalStorage {

namespace {

// Pages the write-ahead log may hold before a write checkpoints it by itself: only a burst far
// beyond a frame's reaches it, since every sync checkpoints.
constexpr int WAL_AUTOCHECKPOINT_PAGES = 16384;
// Another connection to the same file (a second run of the game, a tool reading it) holds its
// lock for the length of one write: wait that out rather than fail the open or the write.
constexpr int BUSY_TIMEOUT_MS = 2000;

struct Store {
    bool opened{false};
    bool wal{false};      // the file is in write-ahead-log mode
    bool unsynced{false}; // commits since the last sync
    sqlite3* db{nullptr};
    sqlite3_stmt* get{nullptr};
    sqlite3_stmt* set{nullptr};
    sqlite3_stmt* remove{nullptr};
    sqlite3_stmt* clear{nullptr};
    sqlite3_stmt* key{nullptr};
    sqlite3_stmt* length{nullptr};
    // The row the key statement stands on (-1: none): a walk key(0), key(1), ... steps once per
    // call instead of from the first row each time. Any write puts it back.
    int keyRow{-1};
};

Store store;

// Failures go to stdout as plain lines, not through the engine log.
void printLine(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool ok(int result) { return result == SQLITE_OK || result == SQLITE_ROW || result == SQLITE_DONE; }

bool bindText(sqlite3_stmt* stmt, int index, const std::string& text) {
    // Bound as a parameter (copied by SQLite), never spliced into statement text. With its byte
    // length: a zero byte is data, not the end of the text.
    if (text.size() > static_cast<size_t>(INT_MAX)) return false;
    return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
}

sqlite3_stmt* prepare(const char* sql, bool* failed) {
    sqlite3_stmt* stmt = nullptr;
    if (!store.db || sqlite3_prepare_v2(store.db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        *failed = true;
        return nullptr;
    }
    return stmt;
}

// One pragma; its first result column as text ("" when it gave none or failed).
std::string pragma(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string result;
    if (sqlite3_prepare_v2(store.db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        if (const unsigned char* text = sqlite3_column_text(stmt, 0)) {
            result = reinterpret_cast<const char*>(text);
        }
    }
    sqlite3_finalize(stmt);
    return result;
}

// A committed write in WAL mode reaches the file when it returns (a killed process keeps it);
// with NORMAL sync the log is flushed to the disk at checkpoints instead of at every commit.
// When WAL cannot be had, the rollback journal keeps its default FULL sync on every commit.
void chooseJournal(bool inMemory) {
    if (inMemory || store.db == nullptr) return;
    store.wal = pragma("PRAGMA journal_mode=WAL;") == "wal";
    if (!store.wal) return;
    pragma("PRAGMA synchronous=NORMAL;");
    sqlite3_wal_autocheckpoint(store.db, WAL_AUTOCHECKPOINT_PAGES);
}

// The rows a stepped read would walk change under a write: it starts again afterwards. Put back
// before the write runs, so the open read does not hold the write's commit back.
void rewindKeys() {
    if (store.key != nullptr && store.keyRow >= 0) sqlite3_reset(store.key);
    store.keyRow = -1;
}

void noteWrite() {
    if (store.wal) store.unsynced = true;
}

} // namespace

void open(const std::string& path) {
    if (store.opened) return;

    bool failed = sqlite3_open(path.empty() ? ":memory:" : path.c_str(), &store.db) != SQLITE_OK;
    if (!failed) sqlite3_busy_timeout(store.db, BUSY_TIMEOUT_MS);

    sqlite3_stmt* create = nullptr;
    const int prepared = sqlite3_prepare_v2(
        store.db, "CREATE TABLE IF NOT EXISTS data(key TEXT PRIMARY KEY,value TEXT);", -1, &create,
        nullptr);
    const int stepped = prepared == SQLITE_OK ? sqlite3_step(create) : prepared;
    const int finalized = sqlite3_finalize(create);
    // Each result on its own: OR-ing them can turn two failures into "done".
    if (prepared != SQLITE_OK || (stepped != SQLITE_OK && stepped != SQLITE_DONE) ||
        finalized != SQLITE_OK) {
        printLine("Error in CREATE TABLE");
    }
    chooseJournal(path.empty());

    store.get = prepare("SELECT value FROM data WHERE key=?;", &failed);
    store.set = prepare("REPLACE INTO data (key, value) VALUES (?,?);", &failed);
    store.remove = prepare("DELETE FROM data WHERE key=?;", &failed);
    store.clear = prepare("DELETE FROM data;", &failed);
    store.key = prepare("SELECT key FROM data ORDER BY ROWID ASC;", &failed);
    store.length = prepare("SELECT COUNT(*) FROM data;", &failed);

    if (failed) printLine(("Error initializing DB(" + path + ")").c_str());
    // Open even when something failed: each later call then reports its own error line.
    store.opened = true;
}

void close() {
    if (!store.opened) return;
    sync();
    for (sqlite3_stmt** stmt :
         {&store.get, &store.remove, &store.set, &store.clear, &store.key, &store.length}) {
        sqlite3_finalize(*stmt); // null is a no-op
        *stmt = nullptr;
    }
    const int result = sqlite3_close(store.db);
    if (result != SQLITE_OK) {
        KS_LOG_ERROR_POS("sqlite3_close failed, ret: %d", result);
    }
    store.db = nullptr;
    store.opened = false;
    store.wal = false;
    store.unsynced = false;
    store.keyRow = -1;
}

[[gnu::hot]] void sync() {
    if (!store.opened || !store.unsynced || store.db == nullptr) return;
    store.unsynced = false;
    // A read left stepped (getItem leaves its statement so) holds a snapshot that would keep the
    // checkpoint from finishing; every reader resets its statement before it runs again anyway.
    for (sqlite3_stmt* reader : {store.get, store.key, store.length}) sqlite3_reset(reader);
    store.keyRow = -1;
    // With NORMAL sync a checkpoint flushes the log before copying it into the database and
    // flushes the database after; the log is then emptied, so it never grows across frames.
    const int result =
        sqlite3_wal_checkpoint_v2(store.db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (result != SQLITE_OK) printLine("Error in localStorage sync");
}

bool isUsable() { return store.opened && store.set != nullptr; }

bool setItem(const std::string& key, const std::string& value) {
    sqlite3_stmt* stmt = store.set;
    if (!stmt) {
        printLine("Error in localStorage.setItem()");
        return false;
    }
    rewindKeys();
    const bool bound = bindText(stmt, 1, key) && bindText(stmt, 2, value);
    const int stepped = bound ? sqlite3_step(stmt) : SQLITE_MISUSE;
    const int reset = sqlite3_reset(stmt);
    noteWrite();
    if (!bound || !ok(stepped) || !ok(reset)) {
        printLine("Error in localStorage.setItem()");
        return false;
    }
    return true;
}

bool getItem(const std::string& key, std::string* outValue) {
    sqlite3_stmt* stmt = store.get;
    if (!stmt) {
        printLine("Error in localStorage.getItem()");
        return false;
    }
    const int reset = sqlite3_reset(stmt);
    const bool bound = bindText(stmt, 1, key);
    const int stepped = bound ? sqlite3_step(stmt) : SQLITE_MISUSE;
    if (!ok(reset) || !bound || !ok(stepped)) {
        printLine("Error in localStorage.getItem()");
        return false;
    }
    if (stepped != SQLITE_ROW) return false;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    if (!text) return false;
    if (outValue) outValue->assign(text, static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    return true;
}

void removeItem(const std::string& key) {
    sqlite3_stmt* stmt = store.remove;
    if (!stmt) {
        printLine("Error in localStorage.removeItem()");
        return;
    }
    rewindKeys();
    const bool bound = bindText(stmt, 1, key);
    const int stepped = bound ? sqlite3_step(stmt) : SQLITE_MISUSE;
    const int reset = sqlite3_reset(stmt);
    noteWrite();
    if (!bound || !ok(stepped) || !ok(reset)) printLine("Error in localStorage.removeItem()");
}

void clear() {
    sqlite3_stmt* stmt = store.clear;
    if (!stmt) {
        printLine("Error in localStorage.clear()");
        return;
    }
    rewindKeys();
    const int stepped = sqlite3_step(stmt);
    const int reset = sqlite3_reset(stmt);
    noteWrite();
    if (!ok(stepped) || !ok(reset)) printLine("Error in localStorage.clear()");
}

void key(int index, std::string* outKey) {
    if (index < 0) {
        printLine("Error in input localStorage index Less than zero");
        return;
    }
    sqlite3_stmt* stmt = store.key;
    if (!stmt) {
        printLine("Error in localStorage.key(n)");
        return;
    }
    // From the row the last call stood on when the walk goes forward, else from the first.
    int row = store.keyRow;
    if (row < 0 || index < row) {
        sqlite3_reset(stmt);
        store.keyRow = -1;
        const int result = sqlite3_step(stmt);
        if (!ok(result)) {
            printLine("Error in localStorage.key(n)");
            return;
        }
        if (result != SQLITE_ROW) return;
        row = 0;
    }
    int result = SQLITE_ROW;
    while (row < index) {
        result = sqlite3_step(stmt);
        if (result != SQLITE_ROW) break;
        ++row;
    }
    if (result != SQLITE_ROW) {
        // Past the last row, or a failure after the first, which reads as the end of the walk
        // with the same error line.
        sqlite3_reset(stmt);
        store.keyRow = -1;
        if (!ok(result)) printLine("Error in localStorage.key(n)");
        return;
    }
    store.keyRow = row;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    if (text && outKey) outKey->assign(text, static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
}

void length(int* outLength) {
    sqlite3_stmt* stmt = store.length;
    if (!stmt) {
        printLine("Error in localStorage.length");
        if (outLength) *outLength = 0;
        return;
    }
    const int reset = sqlite3_reset(stmt);
    const int stepped = sqlite3_step(stmt);
    if (!ok(reset) || stepped != SQLITE_ROW) {
        printLine("Error in localStorage.length");
        if (outLength) *outLength = 0;
        return;
    }
    if (outLength) *outLength = sqlite3_column_int(stmt, 0);
}

} // namespace ks::LocalStorage
