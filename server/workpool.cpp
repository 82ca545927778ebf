#include "workpool.h"

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

WorkPool::WorkPool(int threadCount, int queueLimit, int niceness) : queueLimit(size_t(queueLimit))
{
    threads.reserve(size_t(threadCount));
    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back([this, niceness] { work(niceness); });
}

WorkPool::~WorkPool()
{
    stop();
}

bool WorkPool::tryPost(Job job)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Each idle thread (woken or about to wake) takes one waiting job; the rest is the queue.
        if (stopping || waiting.size() >= queueLimit + idle)
            return false;
        waiting.push_back(std::move(job));
    }
    wake.notify_one();
    return true;
}

void WorkPool::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping && threads.empty())
            return;
        stopping = true;
        waiting.clear();
    }
    wake.notify_all();
    for (std::thread &thread : threads)
        thread.join();
    threads.clear();
}

void WorkPool::work(int niceness)
{
#ifdef __linux__
    // On Linux the niceness is a property of each thread.
    if (niceness != 0)
        setpriority(PRIO_PROCESS, id_t(gettid()), getpriority(PRIO_PROCESS, id_t(gettid())) + niceness);
#else
    (void)niceness;
#endif
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        ++idle;
        wake.wait(lock, [this] { return stopping || !waiting.empty(); });
        --idle;
        if (stopping)
            return;
        Job job = std::move(waiting.front());
        waiting.pop_front();
        lock.unlock();
        job();
        job = nullptr; // release what the job holds before waiting again
        lock.lock();
    }
}
