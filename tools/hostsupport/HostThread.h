// A thread of a host program (the export host, the stress host) on the Win32
// API, joined by waiting on its handle.
//
// Not std::thread: under this toolchain it runs on the static runtime's
// thread layer, which opens a kernel object the first time two threads
// contend for one of its internal locks (a thread ending while another is
// created or joined) and keeps it for the life of the process. A host that
// compares its handle count before and after a phase with threads of its own
// would then see one handle more, or not, depending on timing; on a busy
// machine it did.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <utility>

class HostThread {
public:
    explicit HostThread(std::function<void()> body)
        : body_(std::make_unique<std::function<void()>>(std::move(body))),
          handle_(::CreateThread(nullptr, 0, &HostThread::Run, body_.get(), 0, nullptr)) {}
    ~HostThread() { Join(); }
    HostThread(HostThread&& other) noexcept
        : body_(std::move(other.body_)), handle_(std::exchange(other.handle_, nullptr)) {}
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;
    HostThread& operator=(HostThread&&) = delete;

    // False when the system refused the thread.
    bool Started() const { return handle_ != nullptr; }
    void Join() {
        if (!handle_) return;
        ::WaitForSingleObject(handle_, INFINITE);
        ::CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    static DWORD WINAPI Run(void* body) {
        (*static_cast<std::function<void()>*>(body))();
        return 0;
    }

    std::unique_ptr<std::function<void()>> body_;
    HANDLE handle_;
};
