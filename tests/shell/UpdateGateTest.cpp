// The gate that lets one update run at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "UpdateGate.h"

namespace {

class UpdateGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (UpdateRunning()) EndUpdate();
    }
    void TearDown() override {
        if (UpdateRunning()) EndUpdate();
    }
};

TEST_F(UpdateGateTest, SecondBeginIsRefusedUntilTheFirstEnds) {
    EXPECT_FALSE(UpdateRunning());
    ASSERT_TRUE(TryBeginUpdate());
    EXPECT_TRUE(UpdateRunning());
    EXPECT_FALSE(TryBeginUpdate());
    EXPECT_TRUE(UpdateRunning()) << "a refused begin must not end the running update";

    EndUpdate();
    EXPECT_FALSE(UpdateRunning());
    EXPECT_TRUE(TryBeginUpdate()) << "a new update may start after the first has ended";
}

TEST_F(UpdateGateTest, OfThreadsRacingToBeginExactlyOneSucceeds) {
    const int threadCount = 8;
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> go(false);
        std::atomic<int> winners(0);
        std::vector<std::thread> threads;
        for (int i = 0; i < threadCount; ++i) {
            threads.emplace_back([&]() {
                while (!go.load()) std::this_thread::yield();
                if (TryBeginUpdate()) winners.fetch_add(1);
            });
        }
        go.store(true);
        for (size_t i = 0; i < threads.size(); ++i) threads[i].join();
        ASSERT_EQ(winners.load(), 1) << "round " << round;
        ASSERT_TRUE(UpdateRunning());
        EndUpdate();
    }
}

}  // namespace
