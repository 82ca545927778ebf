#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A fixed set of threads that run jobs in arrival order from a bounded queue. A job that finds every
// thread busy and the queue full is refused at once instead of waiting.
class WorkPool
{
public:
    using Job = std::function<void()>;

    // queueLimit: jobs that may wait for a thread; 0 runs a job only when a thread is free.
    WorkPool(int threads, int queueLimit);
    ~WorkPool();
    WorkPool(const WorkPool &) = delete;
    WorkPool &operator=(const WorkPool &) = delete;

    // Queues the job; false (and the job is dropped) when the pool is full or stopped.
    bool tryPost(Job job);
    // Lets the running jobs finish, drops the waiting ones and joins the threads.
    void stop();

private:
    void work();

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> waiting;
    std::vector<std::thread> threads;
    size_t queueLimit;
    size_t idle; // threads without a job
    bool stopping = false;
};
