// The pipe end in prefetchctl: a thread that accepts the recorders of the
// started program and its children on a pipe whose name has a random part,
// takes reports only from processes it was told to trust (the program, and
// each child a trusted recorder announced before it started it), and keeps
// what they report until the recording is over.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Recording.h"
#include "rtl/Handles.h"

namespace recorder {

class RecordCollector {
public:
    // Creates the pipe; throws std::runtime_error when it cannot.
    RecordCollector();
    ~RecordCollector();
    RecordCollector(const RecordCollector&) = delete;
    RecordCollector& operator=(const RecordCollector&) = delete;

    const std::wstring& PipeName() const { return pipeName_; }
    void Trust(DWORD processId);
    // The children announced so far (their IDs).
    std::vector<DWORD> AnnouncedChildren() const;
    // A child's handle is opened as its announcement is taken, while the
    // child waits suspended for its recorder, so that it is that process
    // and no other that later gets the same ID.
    bool AnnouncedChildrenEnded() const;
    // Ends the announced children still running, and says how many.
    unsigned EndAnnouncedChildren(UINT exitCode);
    // A child that the caller followed (or could not) itself.
    void NoteChild(RecordedChild child);
    // Ends the collection once every connection has closed, or at the latest
    // after graceMs, and hands over what was collected.
    Recording Finish(DWORD graceMs);

private:
    struct Connection;
    static DWORD WINAPI ThreadMain(void* self);
    void Run();
    bool Listen();
    void Accept(bool connected);
    void StartRead(Connection& connection);
    void OnRead(Connection& connection, bool read, DWORD bytes);
    void TakeRecords(Connection& connection);
    void ReleaseHeld();
    bool Trusted(DWORD processId) const;

    std::wstring pipeName_;
    bool listenedBefore_ = false;  // the first instance must be the pipe's first
    // Every pipe instance reports its connection and its reads here, so that
    // one thread serves any number of recorders.
    UniqueKernelHandle port_;
    UniqueFileHandle listening_;
    UniqueEventHandle connectEvent_;  // for the wait on a cancelled connect
    OVERLAPPED connectOverlapped_{};
    UniqueKernelHandle thread_;
    DWORD graceMs_ = 0;
    // By a key that is never used again: a completion that arrives for a
    // connection already closed and dropped finds nothing.
    std::map<ULONG_PTR, std::unique_ptr<Connection>> connections_;
    static constexpr ULONG_PTR kStopKey = 1;
    ULONG_PTR nextKey_ = kStopKey + 1;
    ULONG_PTR listeningKey_ = 0;

    mutable std::mutex lock_;  // guards everything below
    std::vector<DWORD> trusted_;
    std::vector<DWORD> announced_;
    std::vector<UniqueKernelHandle> announcedHandles_;
    Recording recording_;
};

}  // namespace recorder
