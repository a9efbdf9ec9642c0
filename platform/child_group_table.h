#pragma once
// The table of the running child groups that the stop handlers read (platform/ only): the
// places, the stop flag and the count of handlers at work, shared by the POSIX and the Windows
// child processes. A place holds what the system names a group by: on POSIX the process
// group's id, on Windows the job object's handle.
//
// The rules that keep a group from escaping a stop, and a handler from reaching a stranger:
// - A start takes a place (take) before the child exists and notes the group in it (note) once
//   the group is there; only then does it look for a stop (stopped), which a handler that found
//   the place still being filled has set by then.
// - A group is forgotten (forget) while the system still keeps its name for it, and forget
//   returns only once no handler still works with a name it read before.
// Everything is a sequentially consistent lock-free atomic, so a handler may run on any thread,
// in a signal handler too.

#include "platform/child_process.h"

#include <atomic>
#include <cstdint>

namespace zelvo {

class ChildGroupTable {
public:
    /// What the system names a group by; never kFree or kStarting.
    using Group = std::uintptr_t;
    /// What a handler does to a group.
    using GroupAction = void (*)(Group group) noexcept;
    /// A pause of about a millisecond that a signal handler may make.
    using Pause = void (*)() noexcept;

    constexpr ChildGroupTable() = default;
    ChildGroupTable(const ChildGroupTable&) = delete;
    ChildGroupTable& operator=(const ChildGroupTable&) = delete;

    /// Takes a free place for a start that is to lead a group: its index, or -1 when all
    /// kMaxChildGroups are taken.
    int take() noexcept;
    /// Notes `group` in the place `place` that a start took.
    void note(int place, Group group) noexcept;
    /// Gives back a place whose start failed before any group was noted in it.
    void release(int place) noexcept;
    /// Forgets the group in `place`; returns once no handler can still be about to act on it.
    void forget(int place) noexcept;
    /// True once stop() has been called.
    bool stopped() const noexcept;

    /// For a stop handler: sets the stop flag, then does `end` to every group noted. A place
    /// still being filled is left to its start, which sees the flag after its note.
    void stop(GroupAction end) noexcept;
    /// For a handler that ends the process at once: does `end` to every group noted, waiting
    /// for a place still being filled (with `pause` between looks, a thousand looks in all at
    /// most), since its start would never get to a stop of its own.
    void kill(GroupAction end, Pause pause) noexcept;

private:
    static constexpr Group kFree = 0;
    /// A place taken by a start that has no group in it yet: neither a process id nor a handle.
    static constexpr Group kStarting = ~Group{0};
    static_assert(std::atomic<Group>::is_always_lock_free, "a signal handler reads the table");
    static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the flags");

    /// Counts a handler's reading of the table while it lives.
    class Reading;

    std::atomic<Group> places_[kMaxChildGroups] = {};
    std::atomic<int> stopped_{0};
    std::atomic<int> readers_{0};
};

/// The process's table, which stopChildGroups() and killChildGroups() read.
ChildGroupTable& processChildGroups() noexcept;

} // namespace zelvo
