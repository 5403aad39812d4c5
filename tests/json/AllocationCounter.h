// Counts the allocations that the calling thread makes while an
// AllocationCounter lives. The test executable replaces the global operator
// new for this (AllocationCounter.cpp); allocations of other threads, and
// those made while no counter lives, are not counted.
#pragma once

class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    long Count() const;
};
