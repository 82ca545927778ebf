#include "server/workpool.h"

WorkPool::WorkPool(int threadCount, int queueLimit)
    : queueLimit(size_t(queueLimit)), idle(size_t(threadCount))
{
    threads.reserve(size_t(threadCount));
    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back([this] { work(); });
}

WorkPool::~WorkPool()
{
    stop();
}

bool WorkPool::tryPost(Job job)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Each thread without a job takes one waiting job, whether or not it has woken yet; the rest
        // is the queue.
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

void WorkPool::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !waiting.empty(); });
        if (stopping)
            return;
        Job job = std::move(waiting.front());
        waiting.pop_front();
        --idle;
        lock.unlock();
        job();
        job = nullptr; // release what the job holds before taking the next
        lock.lock();
        ++idle;
    }
}
