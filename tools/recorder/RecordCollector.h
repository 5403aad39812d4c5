// The pipe end in prefetchctl: a thread that accepts the recorders of the
// started program and its children on a pipe whose name has a random part,
// takes reports only from processes it was told to trust (the program, and
// each child a trusted recorder announced before it started it), and keeps
// what they report until the recording is over.
#pragma once

#include <windows.h>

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
    // The children announced so far (their IDs), for the caller to wait on.
    std::vector<DWORD> AnnouncedChildren() const;
    // Ends the collection once every connection has closed, or at the latest
    // after graceMs, and hands over what was collected.
    Recording Finish(DWORD graceMs);

private:
    struct Connection;
    static DWORD WINAPI ThreadMain(void* self);
    void Run();
    bool Listen();
    void Accept();
    void StartRead(Connection& connection);
    void OnRead(Connection& connection);
    void TakeRecords(Connection& connection);
    bool Trusted(DWORD processId) const;

    std::wstring pipeName_;
    bool listenedBefore_ = false;  // the first instance must be the pipe's first
    UniqueFileHandle listening_;
    UniqueEventHandle connectEvent_;
    OVERLAPPED connectOverlapped_{};
    UniqueEventHandle stopEvent_;
    UniqueKernelHandle thread_;
    DWORD graceMs_ = 0;
    std::vector<std::unique_ptr<Connection>> connections_;

    mutable std::mutex lock_;  // guards everything below
    std::vector<DWORD> trusted_;
    std::vector<DWORD> announced_;
    Recording recording_;
};

}  // namespace recorder
