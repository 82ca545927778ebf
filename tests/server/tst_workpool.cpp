// The bounded pools that run the service's work: how many jobs they take, and stopping.
#include "server/workpool.h"

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// Holds every job until opened.
class Gate
{
public:
    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [this] { return isOpen; });
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            isOpen = true;
        }
        opened.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool isOpen = false;
};

} // namespace

class TestWorkPool : public QObject
{
    Q_OBJECT

private slots:
    void takesThreadsPlusQueue_data();
    void takesThreadsPlusQueue();
    void stopDropsWaitingJobs();
};

void TestWorkPool::takesThreadsPlusQueue_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("queue");

    QTest::newRow("one thread, no queue") << 1 << 0;
    QTest::newRow("one thread, one place") << 1 << 1;
    QTest::newRow("two threads, three places") << 2 << 3;
}

void TestWorkPool::takesThreadsPlusQueue()
{
    QFETCH(int, threads);
    QFETCH(int, queue);

    // Posted back to back, before any thread may have woken: the count must not depend on that.
    for (int round = 0; round < 20; ++round) {
        Gate gate;
        std::atomic<int> ran{0};
        WorkPool pool(threads, queue);
        int accepted = 0;
        for (int i = 0; i < threads + queue + 5; ++i) {
            accepted += pool.tryPost([&] {
                gate.pass();
                ++ran;
            });
        }
        QCOMPARE(accepted, threads + queue);
        gate.open();
        QTRY_COMPARE(ran.load(), accepted);
        // Once idle again, the pool takes as many as before.
        QVERIFY(pool.tryPost([] {}));
    }
}

void TestWorkPool::stopDropsWaitingJobs()
{
    Gate gate;
    std::atomic<int> started{0};
    std::atomic<int> ran{0};
    WorkPool pool(1, 4);
    for (int i = 0; i < 5; ++i) {
        QVERIFY(pool.tryPost([&] {
            ++started;
            gate.pass();
            ++ran;
        }));
    }
    QVERIFY(!pool.tryPost([] {})); // the one thread holds a job, four wait
    QTRY_COMPARE(started.load(), 1);
    std::thread opener([&gate] {
        QThread::msleep(100);
        gate.open();
    });
    pool.stop(); // lets the running job finish, drops the four waiting
    opener.join();
    QCOMPARE(ran.load(), 1);
    QCOMPARE(started.load(), 1);
    QVERIFY(!pool.tryPost([] {}));
}

QTEST_GUILESS_MAIN(TestWorkPool)
#include "tst_workpool.moc"
