// A preloaded counter of heap allocations per thread (LD_PRELOAD; tools/alloc_frames.py runs
// it). Each time the program writes a line holding the marker (KS_ALLOC_MARK, by default
// "showcase: frame ") through fwrite, the running totals of every thread are appended to the
// file KS_ALLOC_FILE, one "mark <n> <tid> <main|other> <name> <count>" line per thread; the
// difference between two marks is what the frames between them allocated.
// operator new, new[] and the aligned forms end in malloc or memalign, so they count there once.
// Nothing here may allocate: the hooks run inside the allocator's callers.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
size_t _IO_fwrite(const void* data, size_t size, size_t count, FILE* stream);
}

namespace {

struct Slot {
    std::atomic<unsigned long long> count{0};
    int tid = 0;
    char name[32] = {};
};

constexpr int MAX_THREADS = 1024;
Slot gSlots[MAX_THREADS];
std::atomic<int> gUsed{0};
std::atomic<int> gMarks{0};
thread_local Slot* tSlot __attribute__((tls_model("initial-exec"))) = nullptr;

void readName(Slot& slot) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/comm", slot.tid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return; // the thread has ended: it keeps the name last read
    char name[sizeof slot.name] = {};
    const ssize_t got = read(fd, name, sizeof name - 1);
    close(fd);
    if (got <= 0) return;
    for (char& c : name) {
        if (c == '\n' || c == ' ') c = c == ' ' ? '_' : '\0';
    }
    memcpy(slot.name, name, sizeof name);
}

inline void count() {
    Slot* slot = tSlot;
    if (slot == nullptr) {
        const int at = gUsed.fetch_add(1, std::memory_order_relaxed);
        if (at >= MAX_THREADS) return; // not counted: the report shows MAX_THREADS slots used
        slot = &gSlots[at];
        slot->tid = static_cast<int>(syscall(SYS_gettid));
        tSlot = slot;
        readName(*slot);
    }
    slot->count.fetch_add(1, std::memory_order_relaxed);
}

void report() {
    const char* file = getenv("KS_ALLOC_FILE");
    if (file == nullptr) return;
    const int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const int mark = gMarks.fetch_add(1) + 1;
    const int used = gUsed.load() < MAX_THREADS ? gUsed.load() : MAX_THREADS;
    const int pid = getpid();
    for (int i = 0; i < used; ++i) {
        Slot& slot = gSlots[i];
        if (slot.tid == 0) continue;
        readName(slot);
        char line[128];
        const int length = snprintf(line, sizeof line, "mark %d %d %s %s %llu\n", mark, slot.tid,
                                    slot.tid == pid ? "main" : "other",
                                    slot.name[0] ? slot.name : "?", slot.count.load());
        if (length > 0) (void)!write(fd, line, static_cast<size_t>(length));
    }
    close(fd);
}

} // namespace

extern "C" {

void* malloc(size_t size) {
    count();
    return __libc_malloc(size);
}

void* calloc(size_t count_, size_t size) {
    count();
    return __libc_calloc(count_, size);
}

void* realloc(void* pointer, size_t size) {
    count();
    return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    count();
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr && size != 0) return ENOMEM;
    *out = pointer;
    return 0;
}

size_t fwrite(const void* data, size_t size, size_t items, FILE* stream) {
    static const char* const mark =
        getenv("KS_ALLOC_MARK") ? getenv("KS_ALLOC_MARK") : "showcase: frame ";
    if (size * items >= strlen(mark) && memmem(data, size * items, mark, strlen(mark)) != nullptr) {
        report();
    }
    return _IO_fwrite(data, size, items, stream);
}

} // extern "C"
