#include "kestrel/storage/local-storage/LocalStorage.h"
#include "tests/support/FileSizeLimit.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Every test starts with a fresh in-memory store and closes it.
class LocalStorageTest : public testing::Test {
protected:
    void SetUp() override { ks::LocalStorage::open(""); }
    void TearDown() override { ks::LocalStorage::close(); }

    static int length() {
        int n = -1;
        ks::LocalStorage::length(&n);
        return n;
    }
    static std::string keyAt(int index) {
        std::string key = "<unchanged>";
        ks::LocalStorage::key(index, &key);
        return key;
    }
};

TEST_F(LocalStorageTest, StoresReadsAndRemoves) {
    CaptureStdout();
    ks::LocalStorage::setItem("a", "1");
    ks::LocalStorage::setItem("b", "2");
    std::string value;
    EXPECT_TRUE(ks::LocalStorage::getItem("a", &value));
    EXPECT_EQ(value, "1");
    EXPECT_EQ(length(), 2);

    ks::LocalStorage::removeItem("a");
    EXPECT_FALSE(ks::LocalStorage::getItem("a", &value)); // missing: false, nothing printed
    EXPECT_EQ(length(), 1);
    ks::LocalStorage::clear();
    EXPECT_EQ(length(), 0);
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(LocalStorageTest, ReplaceMovesTheRowToTheEnd) {
    ks::LocalStorage::setItem("first", "1");
    ks::LocalStorage::setItem("second", "2");
    ks::LocalStorage::setItem("first", "3");
    EXPECT_EQ(keyAt(0), "second");
    EXPECT_EQ(keyAt(1), "first");
    std::string value;
    ASSERT_TRUE(ks::LocalStorage::getItem("first", &value));
    EXPECT_EQ(value, "3");
}

TEST_F(LocalStorageTest, KeyIndexOutOfRange) {
    ks::LocalStorage::setItem("only", "x");
    CaptureStdout();
    EXPECT_EQ(keyAt(1), "<unchanged>"); // index == length: silent
    EXPECT_EQ(GetCapturedStdout(), "");
    CaptureStdout();
    EXPECT_EQ(keyAt(-1), "<unchanged>");
    EXPECT_EQ(GetCapturedStdout(), "Error in input localStorage index Less than zero\n");
}

// key(i) against a list kept beside the store, over seeded runs of walks forward, back and in
// place, with reads and every kind of write between them: a walk that went on from a row a
// write had moved would answer a stale key.
TEST_F(LocalStorageTest, KeyAgreesWithTheInsertionOrderWhateverCameBetween) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        ks::LocalStorage::clear();
        std::vector<std::string> order; // the rows in ROWID order
        std::mt19937 random(seed);
        int cursor = 0;
        for (int step = 0; step < 400; ++step) {
            const unsigned op = random() % 10;
            const std::string name = "k" + std::to_string(random() % 24);
            if (op == 0) {
                ks::LocalStorage::setItem(name, "v");
                std::erase(order, name);
                order.push_back(name); // a replaced row moves to the end
            } else if (op == 1) {
                ks::LocalStorage::removeItem(name);
                std::erase(order, name);
            } else if (op == 2 && random() % 8 == 0) {
                ks::LocalStorage::clear();
                order.clear();
            } else if (op == 3) {
                std::string value;
                ks::LocalStorage::getItem(name, &value);
            } else if (op == 4) {
                ks::LocalStorage::sync();
            } else {
                // Mostly the next key, sometimes the same one, one back or a jump.
                const unsigned move = random() % 6;
                cursor = move == 0   ? cursor
                         : move == 1 ? cursor - 1
                         : move == 2 ? int(random() % 30)
                                     : cursor + 1;
                if (cursor < 0 || cursor > int(order.size())) cursor = 0;
                const std::string expected =
                    cursor < int(order.size()) ? order[size_t(cursor)] : "<unchanged>";
                ASSERT_EQ(keyAt(cursor), expected) << "step " << step << ", key(" << cursor << ")";
            }
        }
    }
}

TEST_F(LocalStorageTest, StoresTextVerbatim) {
    const std::string tricky[] = {
        "it's", "a\"b", "x'); DROP TABLE data; --", "semi;colon", "日本語 ✓", "",
    };
    for (const std::string& text : tricky) {
        SCOPED_TRACE(text);
        ks::LocalStorage::setItem(text, text);
        std::string value = "<none>";
        ASSERT_TRUE(ks::LocalStorage::getItem(text, &value));
        EXPECT_EQ(value, text);
    }
    EXPECT_EQ(length(), static_cast<int>(std::size(tricky)));
}

// Keys and values are bytes: a zero byte is data, so "nu\0lk" is not "nu", and a large binary
// value comes back whole.
TEST_F(LocalStorageTest, ZeroBytesAndLargeValuesRoundTrip) {
    using namespace std::string_literals;
    std::string binary(10 * 1024 * 1024, '\0');
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = char((i * 131 + i / 977) & 0xFF);
    struct Item {
        std::string key;
        std::string value;
    };
    const Item items[] = {
        {"nu", "short"},
        {"nu\0lk"s, "abc\0def"s},
        {"\0"s, "\0\0"s},
        {"blob", binary},
    };
    CaptureStdout();
    for (const Item& item : items) ks::LocalStorage::setItem(item.key, item.value);
    EXPECT_EQ(length(), static_cast<int>(std::size(items)));
    for (size_t i = 0; i < std::size(items); ++i) {
        SCOPED_TRACE(i);
        std::string value;
        ASSERT_TRUE(ks::LocalStorage::getItem(items[i].key, &value));
        EXPECT_EQ(value.size(), items[i].value.size());
        EXPECT_TRUE(value == items[i].value);
        EXPECT_TRUE(keyAt(static_cast<int>(i)) == items[i].key);
    }
    ks::LocalStorage::removeItem("nu\0lk"s);
    std::string value;
    EXPECT_TRUE(ks::LocalStorage::getItem("nu", &value));
    EXPECT_EQ(value, "short");
    EXPECT_FALSE(ks::LocalStorage::getItem("nu\0lk"s, &value));
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(LocalStorageTest, CloseTwiceIsHarmlessAndMemoryIsLost) {
    ks::LocalStorage::setItem("k", "v");
    ks::LocalStorage::close();
    ks::LocalStorage::close();
    ks::LocalStorage::open("");
    EXPECT_EQ(length(), 0);
}

TEST(LocalStorage, PersistsAcrossReopenOfAFile) {
    const fs::path dir = fs::temp_directory_path() / ("ks_ls_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "jsb.sqlite").string();

    ks::LocalStorage::open(path);
    ks::LocalStorage::setItem("score", "42");
    ks::LocalStorage::close();

    ks::LocalStorage::open(path);
    std::string value;
    EXPECT_TRUE(ks::LocalStorage::getItem("score", &value));
    EXPECT_EQ(value, "42");
    ks::LocalStorage::close();
    fs::remove_all(dir);
}

TEST(LocalStorage, UnopenableStoreRefusesEveryCallWithItsOwnLine) {
    const std::string path = "/nonexistent-dir-ks/sub/jsb.sqlite";
    CaptureStdout();
    ks::LocalStorage::open(path);
    const std::string openOutput = GetCapturedStdout();
    EXPECT_NE(openOutput.find("Error initializing DB(" + path + ")\n"), std::string::npos);
    EXPECT_FALSE(ks::LocalStorage::isUsable());

    struct Call {
        void (*run)();
        const char* line;
    };
    const Call calls[] = {
        {[] { EXPECT_FALSE(ks::LocalStorage::setItem("k", "v")); },
         "Error in localStorage.setItem()\n"},
        {[] {
             std::string v;
             EXPECT_FALSE(ks::LocalStorage::getItem("k", &v));
         },
         "Error in localStorage.getItem()\n"},
        {[] { ks::LocalStorage::removeItem("k"); }, "Error in localStorage.removeItem()\n"},
        {[] { ks::LocalStorage::clear(); }, "Error in localStorage.clear()\n"},
        {[] {
             std::string k = "same";
             ks::LocalStorage::key(0, &k);
             EXPECT_EQ(k, "same");
         },
         "Error in localStorage.key(n)\n"},
        {[] {
             int n = 7;
             ks::LocalStorage::length(&n);
             EXPECT_EQ(n, 0);
         },
         "Error in localStorage.length\n"},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.line);
        CaptureStdout();
        call.run();
        EXPECT_EQ(GetCapturedStdout(), call.line);
    }
    ks::LocalStorage::close();
}

std::string tempStoreDir(const char* what) {
    const fs::path dir =
        fs::temp_directory_path() / ("ks_ls_" + std::string(what) + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

// A child writes without end and acknowledges each write once setItem has returned; it is killed
// with SIGKILL at a point it does not choose, never having synced. Every acknowledged write is in
// the store when it is opened again, whole; rounds kill after bursts of different lengths.
TEST(LocalStorage, EveryAcknowledgedWriteSurvivesSigkill) {
    const std::string dir = tempStoreDir("kill");
    const std::string path = dir + "/jsb.sqlite";
    int written = 0; // writes acknowledged over all rounds
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(channel[0]);
            ks::LocalStorage::open(path);
            for (int i = written;; ++i) {
                const std::string key = "k" + std::to_string(i);
                ks::LocalStorage::setItem(key, std::string(100 + i % 300, char('a' + i % 26)));
                if (write(channel[1], &i, sizeof i) != sizeof i) _exit(1);
            }
        }
        close(channel[1]);
        // Kill after a round-dependent number of acknowledgements, while the child writes on.
        const int wanted = 50 + round * 400;
        int last = -1;
        for (int got = 0; got < wanted; ++got) {
            ASSERT_EQ(read(channel[0], &last, sizeof last), ssize_t(sizeof last));
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
        // Acknowledgements already in the pipe count as well.
        for (int more = 0; read(channel[0], &more, sizeof more) == ssize_t(sizeof more);) {
            last = more;
        }
        close(channel[0]);
        written = last + 1;

        CaptureStdout();
        ks::LocalStorage::open(path);
        for (int i = 0; i < written; ++i) {
            std::string value;
            ASSERT_TRUE(ks::LocalStorage::getItem("k" + std::to_string(i), &value)) << i;
            ASSERT_EQ(value, std::string(100 + i % 300, char('a' + i % 26))) << i;
        }
        int count = 0;
        ks::LocalStorage::length(&count);
        EXPECT_GE(count, written); // a write after the last acknowledgement may be there too
        ks::LocalStorage::close();
        EXPECT_EQ(GetCapturedStdout(), "");
    }
    fs::remove_all(dir);
}

// A file store keeps its writes in the write-ahead log until a sync moves them into the
// database and empties the log; writes stay readable at once all along, and a sync with nothing
// written does nothing.
TEST(LocalStorage, SyncMovesCommittedWritesIntoTheDatabase) {
    const std::string dir = tempStoreDir("sync");
    const std::string path = dir + "/jsb.sqlite";
    const std::string log = path + "-wal";
    ks::LocalStorage::open(path);
    for (int i = 0; i < 100; ++i) ks::LocalStorage::setItem("k" + std::to_string(i), "v");
    std::string value;
    EXPECT_TRUE(ks::LocalStorage::getItem("k99", &value));
    ASSERT_TRUE(fs::exists(log));
    EXPECT_GT(fs::file_size(log), 0u);

    ks::LocalStorage::sync();
    EXPECT_EQ(fs::file_size(log), 0u);
    // The database file alone now holds them: a copy of it without its log reads them.
    fs::copy_file(path, dir + "/copy.sqlite");
    ks::LocalStorage::close();
    ks::LocalStorage::open(dir + "/copy.sqlite");
    int count = 0;
    ks::LocalStorage::length(&count);
    EXPECT_EQ(count, 100);
    ks::LocalStorage::close();

    ks::LocalStorage::open(path);
    ks::LocalStorage::removeItem("k0");
    EXPECT_GT(fs::file_size(log), 0u);
    ks::LocalStorage::sync();
    EXPECT_EQ(fs::file_size(log), 0u);
    ks::LocalStorage::sync();
    ks::LocalStorage::close();
    fs::remove_all(dir);
}

// A write the database does not keep is reported to the caller, not only logged: another
// connection holding the write lock, and a disk that is full (a file size limit on a child).
// A write that is kept says so; what was stored before stays.
TEST(LocalStorage, AWriteThatIsNotKeptFailsAndKeepsTheOldValue) {
    const std::string dir = tempStoreDir("refused");
    const std::string path = dir + "/jsb.sqlite";
    ks::LocalStorage::open(path);
    EXPECT_TRUE(ks::LocalStorage::isUsable());
    EXPECT_TRUE(ks::LocalStorage::setItem("k", "old"));

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    CaptureStdout();
    EXPECT_FALSE(ks::LocalStorage::setItem("k", "locked out"));
    EXPECT_EQ(GetCapturedStdout(), "Error in localStorage.setItem()\n");
    EXPECT_EQ(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    std::string value;
    EXPECT_TRUE(ks::LocalStorage::getItem("k", &value));
    EXPECT_EQ(value, "old");
    ks::LocalStorage::close();

    // A child opens the store on a disk with no room for the value: far past the limit, the
    // write cannot be kept whatever the store's pages hold.
    const std::string large(1 << 20, 'x');
    const kstest::ChildWrite full =
        kstest::writeUnderFileSizeLimit(size_t(fs::file_size(path)) + 4096, [&] {
            ks::LocalStorage::open(path);
            return ks::LocalStorage::isUsable() && ks::LocalStorage::setItem("k", large);
        });
    EXPECT_EQ(full, kstest::ChildWrite::Failed);
    ks::LocalStorage::open(path);
    EXPECT_TRUE(ks::LocalStorage::getItem("k", &value));
    EXPECT_EQ(value, "old");
    EXPECT_TRUE(ks::LocalStorage::setItem("k", "new"));
    ks::LocalStorage::close();
    fs::remove_all(dir);
}

// Two runs of one game on one new store: the second opens while the first still creates and
// writes. It waits for the other's lock instead of failing its open and every write after it.
TEST(LocalStorage, AStoreAnotherConnectionIsWritingOpensOnceItIsDone) {
    const std::string dir = tempStoreDir("shared");
    const std::string path = dir + "/jsb.sqlite";
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread first([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    });
    CaptureStdout();
    ks::LocalStorage::open(path);
    const bool usable = ks::LocalStorage::isUsable();
    const bool stored = ks::LocalStorage::setItem("k", "v");
    const std::string lines = GetCapturedStdout();
    first.join();
    sqlite3_close(other);
    EXPECT_TRUE(usable);
    EXPECT_TRUE(stored);
    EXPECT_EQ(lines, "");
    std::string value;
    EXPECT_TRUE(ks::LocalStorage::getItem("k", &value));
    EXPECT_EQ(value, "v");
    ks::LocalStorage::close();
    fs::remove_all(dir);
}

} // namespace
