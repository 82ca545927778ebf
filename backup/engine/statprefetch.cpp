/*
 * read() publishes a batch, wakes the helpers and claims entries beside them, so the batch gets
 * done even if no helper wakes in time. Claims go through one atomic that also carries the batch
 * number, and a second atomic counts finished entries to tell read() when it may return. There is
 * one set of batch fields, so calls of read() must not overlap.
 */
#include "backup/engine/statprefetch.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>

namespace {

void readEntry(int sourceFd, int targetFd, const char *name, StatPrefetch::Entry &e)
{
    // The target's own entry: a link there is never followed.
    e.targetError = fstatat(targetFd, name, &e.target, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    // A sourceError of 0 says nothing when targetError is set: e.source was not filled then.
    e.sourceError = e.targetError != 0 ? 0 : (fstatat(sourceFd, name, &e.source, 0) == 0 ? 0 : errno);
}

} // namespace

StatPrefetch::StatPrefetch(unsigned helperCount)
{
    for (unsigned i = 0; i < helperCount; ++i)
        helpers.emplace_back([this] { helperMain(); });
}

StatPrefetch::~StatPrefetch()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        quitting = true;
    }
    wake.notify_all();
    for (std::thread &t : helpers)
        t.join();
}

unsigned StatPrefetch::defaultHelperCount()
{
    const unsigned cores = std::thread::hardware_concurrency();
    // The calling thread works too, so a core is left for it: 4 cores give 3 helpers, 16 also 3,
    // and 1 or an unknown number (0) none.
    return cores > 1 ? std::min(cores - 1, 3u) : 0;
}

void StatPrefetch::read(int sourceFolder, int targetFolder, const std::vector<std::string> &allNames,
                        size_t first, size_t n, std::vector<Entry> &out)
{
    out.resize(n);
    // Small batches are not worth waking anyone for.
    if (helpers.empty() || n < 8) {
        for (size_t i = 0; i < n; ++i)
            readEntry(sourceFolder, targetFolder, allNames[first + i].c_str(), out[i]);
        return;
    }
    uint32_t current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        current = ++batch;
        sourceFd = sourceFolder;
        targetFd = targetFolder;
        names = allNames.data() + first;
        entries = out.data();
        count = n;
        finished.store(0);
        // Stored last, since it opens the batch to claims: the fields above must be set by then.
        next.store(uint64_t(current) << 32);
    }
    wake.notify_all();
    work(current);
    // Every index is claimed by now, but helpers may still be filling theirs.
    while (finished.load() < n)
        std::this_thread::yield();
}

void StatPrefetch::helperMain()
{
    uint32_t seen = 0;
    for (;;) {
        uint32_t current;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return quitting || batch != seen; });
            if (quitting)
                return;
            current = seen = batch;
        }
        work(current);
    }
}

void StatPrefetch::work(uint32_t current)
{
    for (;;) {
        uint64_t claim = next.load();
        // A failed exchange reloads claim, so batch and index are checked again before the next
        // attempt.
        do {
            if (uint32_t(claim >> 32) != current || (claim & 0xffffffffu) >= count)
                return;
        } while (!next.compare_exchange_weak(claim, claim + 1));
        const size_t index = size_t(claim & 0xffffffffu);
        readEntry(sourceFd, targetFd, names[index].c_str(), entries[index]);
        finished.fetch_add(1);
    }
}
