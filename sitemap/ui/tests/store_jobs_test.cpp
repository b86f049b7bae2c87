#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "sitemap/ui/store_jobs.h"

namespace {

using lorvish::StoreJobs;

// What the jobs did on the thread, in their order; a job may wait at the gate.
struct Ran {
    std::mutex mu;
    std::vector<int> order;
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    void add(int n) {
        std::lock_guard<std::mutex> lock(mu);
        order.push_back(n);
    }
    std::vector<int> seen() {
        std::lock_guard<std::mutex> lock(mu);
        return order;
    }
};

TEST(StoreJobs, OrderGivingUpResumingAndAJobThatOutlivesItsWindow) {
    auto window = std::make_unique<QWidget>();
    auto* jobs = new StoreJobs(window.get());
    int slow = 0, gaveUp = 0;
    QObject::connect(jobs, &StoreJobs::slow, [&] { ++slow; });
    QObject::connect(jobs, &StoreJobs::gaveUpWaiting, [&] { ++gaveUp; });
    auto ran = std::make_shared<Ran>();
    std::vector<int> heard;
    const auto job = [&](int n, bool gated = false) {
        jobs->run(
            [ran, n, gated] {
                ran->add(n);
                if (gated) ran->gate.wait();
            },
            [&heard, n] { heard.push_back(n); });
    };

    // A job stuck on the store: the wait is told once it lasts; giving up
    // drops what is queued and the stuck job's answer.
    job(1);
    job(2, true);
    job(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran->seen().size() == 2 && heard.size() == 1; }, 30000));
    EXPECT_TRUE(jobs->busy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return slow == 1; }, 30000));
    jobs->giveUp();
    EXPECT_FALSE(jobs->busy());
    EXPECT_TRUE(jobs->gaveUp());
    EXPECT_EQ(gaveUp, 1);
    job(4);
    EXPECT_FALSE(jobs->busy());

    // Taken up again, a job runs once the stuck one ends.
    jobs->resume();
    job(5);
    EXPECT_TRUE(jobs->busy());
    ran->open.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !jobs->busy(); }, 30000));
    EXPECT_EQ(ran->seen(), std::vector<int>({1, 2, 5}));
    EXPECT_EQ(heard, std::vector<int>({1, 5}));

    // The window goes while a job is stuck: what it gave still runs in its
    // turn, unheard; a lasting job runs after a give-up too.
    auto late = std::make_shared<Ran>();
    jobs->run([late] {
        late->add(6);
        late->gate.wait();
    });
    jobs->run([late] { late->add(7); }, [&heard] { heard.push_back(7); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return late->seen().size() == 1; }, 30000));
    jobs->giveUp();
    jobs->runLasting([late] { late->add(8); });
    jobs->resume();
    jobs->run([late] { late->add(9); }, [&heard] { heard.push_back(9); });
    window.reset();
    late->open.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return late->seen().size() == 3; }, 30000));
    EXPECT_EQ(late->seen(), std::vector<int>({6, 8, 9}));
    // Nothing is left running once the jobs are through.
    EXPECT_TRUE(QTest::qWaitFor([] { return !StoreJobs::anyRunning(); }, 30000));
    EXPECT_EQ(heard, std::vector<int>({1, 5}));
}

}  // namespace
