// Long work (reading a file in chunks, walking a list of files) asks at its
// natural boundaries whether the thread it runs on has been asked to stop, so
// that an owner that must join the thread (a service being stopped, a library
// about to be unloaded) never waits long. The thread layer installs each of
// its threads' terminate flags here; code running on any other thread is
// never asked to stop.
#pragma once

#include <atomic>

// True when the calling thread has a stop flag and it is set.
bool StopRequested();

// Makes flag the calling thread's stop flag for the lifetime of the object,
// and restores the one before it afterwards. flag must outlive the object.
class StopRequestScope {
public:
    explicit StopRequestScope(const std::atomic<bool>& flag);
    ~StopRequestScope();
    StopRequestScope(const StopRequestScope&) = delete;
    StopRequestScope& operator=(const StopRequestScope&) = delete;

private:
    const std::atomic<bool>* previous_;
};
