// The table of running child groups that the stop handlers read, on a table of the test's own:
// places taken, noted, given back and forgotten; a stop and a kill reach the noted groups only,
// a kill waits for a start under way, and forgetting waits for a handler still at work.

#include "platform/child_group_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace zelvo::test {
namespace {

using Group = ChildGroupTable::Group;

/// What the actions and pauses below saw; the table takes plain function pointers, as a signal
/// handler wants them.
std::vector<Group> gActedOn;
std::atomic<int> gPauses{0};
void noteAction(Group group) noexcept {
    gActedOn.push_back(group);
}
void countPause() noexcept {
    gPauses.fetch_add(1);
}

class ChildGroupTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        gActedOn.clear();
        gPauses = 0;
    }
    ChildGroupTable table;
};

TEST_F(ChildGroupTableTest, EveryStartGetsAPlaceOfItsOwnUntilAllAreTaken) {
    std::set<int> places;
    for (int i = 0; i < kMaxChildGroups; ++i) {
        const int place = table.take();
        ASSERT_GE(place, 0);
        ASSERT_LT(place, kMaxChildGroups);
        places.insert(place);
    }
    EXPECT_EQ(places.size(), static_cast<std::size_t>(kMaxChildGroups));
    EXPECT_EQ(table.take(), -1);
    table.release(17);
    EXPECT_EQ(table.take(), 17) << "a place given back is free again";
    table.note(17, 4242);
    table.forget(17);
    EXPECT_EQ(table.take(), 17) << "and so is a place forgotten";
}

TEST_F(ChildGroupTableTest, AStopReachesTheNotedGroupsOnlyAndStays) {
    const int first = table.take();
    const int starting = table.take();
    const int forgotten = table.take();
    const int last = table.take();
    table.note(first, 101);
    table.note(forgotten, 102);
    table.forget(forgotten);
    table.note(last, 103);
    EXPECT_FALSE(table.stopped());
    table.stop(noteAction);
    EXPECT_TRUE(table.stopped());
    EXPECT_EQ(gActedOn, (std::vector<Group>{101, 103})) << "not the place still being filled";
    // The start under way looks for the stop after its note, and finds it.
    table.note(starting, 104);
    EXPECT_TRUE(table.stopped());
    EXPECT_EQ(gPauses.load(), 0);
}

/// The start under way that notes its group during the fifth pause of a kill.
ChildGroupTable* gTableOfStart = nullptr;
int gPlaceOfStart = -1;
void pauseWhileAStartEnds() noexcept {
    if (gPauses.fetch_add(1) + 1 == 5) {
        gTableOfStart->note(gPlaceOfStart, 202);
    }
}

TEST_F(ChildGroupTableTest, AKillWaitsForAStartUnderWay) {
    const int noted = table.take();
    table.note(noted, 201);
    gTableOfStart = &table;
    gPlaceOfStart = table.take();
    table.kill(noteAction, pauseWhileAStartEnds);
    EXPECT_EQ(gActedOn, (std::vector<Group>{201, 202}));
    EXPECT_EQ(gPauses.load(), 5);
    EXPECT_FALSE(table.stopped()) << "a kill is no stop";
}

TEST_F(ChildGroupTableTest, AKillGivesUpOnAStartThatNeverEnds) {
    table.take(); // never noted
    const int noted = table.take();
    table.note(noted, 301);
    table.kill(noteAction, countPause);
    EXPECT_EQ(gPauses.load(), 1000);
    EXPECT_EQ(gActedOn, (std::vector<Group>{301}));
}

std::atomic<bool> gInAction{false};
std::atomic<bool> gMayReturn{false};
void slowAction(Group) noexcept {
    gInAction = true;
    while (!gMayReturn) {
        std::this_thread::yield();
    }
}

TEST_F(ChildGroupTableTest, ForgettingWaitsForAHandlerStillAtWork) {
    const int place = table.take();
    table.note(place, 401);
    std::thread handler([&] { table.stop(slowAction); });
    while (!gInAction) {
        std::this_thread::yield();
    }
    std::atomic<bool> forgotten{false};
    std::thread waiter([&] {
        table.forget(place);
        forgotten = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(forgotten) << "the handler may still act on the group it read";
    gMayReturn = true;
    handler.join();
    waiter.join();
    EXPECT_TRUE(forgotten);
}

} // namespace
} // namespace zelvo::test
