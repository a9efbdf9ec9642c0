#include "platform/child_group_table.h"

#include <thread>

namespace zelvo {

class ChildGroupTable::Reading {
public:
    explicit Reading(std::atomic<int>& readers) noexcept : readers_(readers) {
        readers_.fetch_add(1);
    }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    ~Reading() { readers_.fetch_sub(1); }

private:
    std::atomic<int>& readers_;
};

int ChildGroupTable::take() noexcept {
    for (int i = 0; i < kMaxChildGroups; ++i) {
        Group expected = kFree;
        if (places_[i].compare_exchange_strong(expected, kStarting)) {
            return i;
        }
    }
    return -1;
}

void ChildGroupTable::note(int place, Group group) noexcept {
    places_[place].store(group);
}

void ChildGroupTable::release(int place) noexcept {
    places_[place].store(kFree);
}

void ChildGroupTable::forget(int place) noexcept {
    places_[place].store(kFree);
    while (readers_.load() != 0) {
        std::this_thread::yield();
    }
}

bool ChildGroupTable::stopped() const noexcept {
    return stopped_.load() != 0;
}

void ChildGroupTable::stop(GroupAction end) noexcept {
    const Reading reading(readers_);
    stopped_.store(1);
    for (const std::atomic<Group>& place : places_) {
        if (const Group group = place.load(); group != kFree && group != kStarting) {
            end(group);
        }
    }
}

void ChildGroupTable::kill(GroupAction end, Pause pause) noexcept {
    const Reading reading(readers_);
    int pausesLeft = 1000;
    for (const std::atomic<Group>& place : places_) {
        Group group = place.load();
        for (; group == kStarting && pausesLeft > 0; group = place.load()) {
            pause();
            --pausesLeft;
        }
        if (group != kFree && group != kStarting) {
            end(group);
        }
    }
}

namespace {

constinit ChildGroupTable gProcessChildGroups;

} // namespace

ChildGroupTable& processChildGroups() noexcept {
    return gProcessChildGroups;
}

} // namespace zelvo
