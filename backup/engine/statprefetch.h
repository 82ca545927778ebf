#ifndef LUMOMATH_STATPREFETCH_H
#define LUMOMATH_STATPREFETCH_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

// Reads the metadata of a batch of files in a source folder and its target folder on a few helper
// threads. Looking up names is most of a run that finds little to copy, and it scales with
// threads; the decisions based on it are still taken one file at a time, in walk order.
class StatPrefetch
{
public:
    struct Entry
    {
        int targetError = 0; // 0, or why the target's metadata could not be read (ENOENT: missing);
                             // target is the entry itself, a link not followed
        int sourceError = 0; // read only when the target exists
        struct stat target;
        struct stat source;
    };

    explicit StatPrefetch(unsigned helperCount);
    ~StatPrefetch();
    StatPrefetch(const StatPrefetch &) = delete;
    StatPrefetch &operator=(const StatPrefetch &) = delete;

    // Fills entries[i] for names[first + i], i < count; returns when all are read.
    void read(int sourceFd, int targetFd, const std::vector<std::string> &names, size_t first, size_t count,
              std::vector<Entry> &entries);

    // A helper count that leaves the rest of the machine room.
    static unsigned defaultHelperCount();

private:
    void helperMain();
    void work(uint32_t batch);

    std::vector<std::thread> helpers;
    std::mutex mutex;
    std::condition_variable wake;
    bool quitting = false;

    // The current batch; written under the mutex before its number is published in next.
    uint32_t batch = 0;
    int sourceFd = -1;
    int targetFd = -1;
    const std::string *names = nullptr;
    Entry *entries = nullptr;
    size_t count = 0;
    // Batch number in the high half, next index to claim in the low half, so that a helper that
    // wakes late can never claim an index of a batch it has not seen.
    std::atomic<uint64_t> next{0};
    std::atomic<size_t> finished{0};
};

#endif
