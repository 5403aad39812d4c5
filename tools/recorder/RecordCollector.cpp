// One thread serves every connection with overlapped reads, so that no lock
// is needed around a connection and a recorder never waits long for its
// records to be taken: a recorder writes synchronously, and the program
// thread that opened a file waits until its record is in the pipe.
//
// The pipe's name carries 64 random bits, it refuses remote clients, and a
// connection's reports count only when the process at its other end (asked
// of the pipe, not of the client) is the started program or a child that a
// trusted recorder announced. A connection from any other process is held
// unread for a few seconds, in case its announcement is still on its way,
// and then refused.
#define _CRT_RAND_S
#include "RecordCollector.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "RecordWire.h"

namespace recorder {
namespace {

using namespace recorder_wire;

constexpr DWORD kReadBufferSize = 64 * 1024;
constexpr DWORD kPipeBufferSize = 1024 * 1024;
constexpr DWORD kUntrustedHoldMs = 5000;
constexpr std::size_t kMaxHeldBytes = 16 * 1024 * 1024;
constexpr DWORD kRejectRemoteClients = 0x8;  // PIPE_REJECT_REMOTE_CLIENTS, Vista and later

using ClientProcessIdFunction = BOOL(WINAPI*)(HANDLE, PULONG);

ClientProcessIdFunction ClientProcessId() {
    static const auto function = reinterpret_cast<ClientProcessIdFunction>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetNamedPipeClientProcessId")));
    return function;
}

std::wstring RandomPipeName() {
    unsigned int high = 0, low = 0;
    if (rand_s(&high) != 0 || rand_s(&low) != 0)
        throw std::runtime_error("no random numbers for the pipe's name");
    wchar_t name[96];
    swprintf(name, sizeof(name) / sizeof(name[0]), L"\\\\.\\pipe\\prefetchctl-learn-%lu-%08x%08x",
             static_cast<unsigned long>(::GetCurrentProcessId()), high, low);
    return name;
}

std::wstring ChildFailurePhrase(std::uint32_t reason) {
    switch (reason) {
        case 1:
            return L"a program of another bitness, which a 32-bit recorder cannot enter";
        case 3:
            return L"started under a debugger";
        default:
            return L"the recorder could not be loaded into it";
    }
}

}  // namespace

struct RecordCollector::Connection {
    UniqueFileHandle pipe;
    // Set by a completed read as well: Close waits on it for a read it
    // cancelled, while the port hears of the same read.
    UniqueEventHandle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED overlapped{};
    DWORD processId = 0;
    DWORD connectedAt = ::GetTickCount();
    bool reading = false;
    bool trusted = false;
    std::vector<char> held;
    char buffer[kReadBufferSize];

    bool Open() const { return pipe.Valid(); }
    // Reports from a process not (yet) known: kept until its announcement
    // arrives or the hold time is over, also when the process has gone.
    bool Held() const { return !trusted && (Open() || !held.empty()); }
    // Cancels a read in flight and waits for it, so that the buffer and the
    // OVERLAPPED are no longer the system's when the handle goes.
    void Close() {
        if (!pipe) return;
        if (reading) {
            ::CancelIo(pipe.Get());
            DWORD bytes = 0;
            ::GetOverlappedResult(pipe.Get(), &overlapped, &bytes, TRUE);
            reading = false;
        }
        pipe.Reset();
    }
};

RecordCollector::RecordCollector()
    : pipeName_(RandomPipeName()),
      port_(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)),
      connectEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!ClientProcessId())
        throw std::runtime_error(
            "this system cannot tell which process is at the other end of a pipe "
            "(GetNamedPipeClientProcessId): learn needs Windows Vista or later");
    if (!port_ || !connectEvent_) throw std::runtime_error("no completion port for the recorder's pipe");
    if (!Listen()) {
        throw std::runtime_error("the recorder's pipe could not be created (error " +
                                 std::to_string(::GetLastError()) + ")");
    }
    thread_.Reset(::CreateThread(nullptr, 0, &ThreadMain, this, 0, nullptr));
    if (!thread_) throw std::runtime_error("no thread for the recorder's pipe");
}

RecordCollector::~RecordCollector() {
    if (thread_) Finish(0);
}

// A new instance for the next recorder, waiting for it on the port. There
// is always one while the collection runs, however many are connected.
bool RecordCollector::Listen() {
    const bool first = !listenedBefore_;
    listenedBefore_ = true;
    const DWORD openMode =
        PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const DWORD pipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT;
    listening_.Reset(::CreateNamedPipeW(pipeName_.c_str(), openMode, pipeMode | kRejectRemoteClients,
                                        PIPE_UNLIMITED_INSTANCES, 0, kPipeBufferSize, 0, nullptr));
    if (!listening_ && ::GetLastError() == ERROR_INVALID_PARAMETER)
        listening_.Reset(::CreateNamedPipeW(pipeName_.c_str(), openMode, pipeMode, PIPE_UNLIMITED_INSTANCES,
                                            0, kPipeBufferSize, 0, nullptr));
    if (!listening_) return false;
    // The instance keeps its key as the connection it becomes.
    listeningKey_ = nextKey_++;
    if (!::CreateIoCompletionPort(listening_.Get(), port_.Get(), listeningKey_, 0)) {
        listening_.Reset();
        return false;
    }
    connectOverlapped_ = OVERLAPPED{};
    connectOverlapped_.hEvent = connectEvent_.Get();
    if (::ConnectNamedPipe(listening_.Get(), &connectOverlapped_)) return true;  // the port hears of it
    const DWORD error = ::GetLastError();
    // A client that came between the instance's creation and the call is
    // connected already, and the port hears nothing of it.
    if (error == ERROR_PIPE_CONNECTED)
        return ::PostQueuedCompletionStatus(port_.Get(), 0, listeningKey_, &connectOverlapped_) != FALSE;
    if (error == ERROR_IO_PENDING) return true;
    listening_.Reset();
    return false;
}

void RecordCollector::Accept(bool connected) {
    auto connection = std::make_unique<Connection>();
    connection->pipe = std::move(listening_);
    const ULONG_PTR key = listeningKey_;
    ULONG processId = 0;
    if (connected && connection->event && ClientProcessId()(connection->pipe.Get(), &processId)) {
        connection->processId = processId;
        connection->overlapped.hEvent = connection->event.Get();
        StartRead(*connection);
        connections_.emplace(key, std::move(connection));
    }
    Listen();
}

void RecordCollector::StartRead(Connection& connection) {
    connection.reading = false;
    if (!connection.Open()) return;
    if (::ReadFile(connection.pipe.Get(), connection.buffer, kReadBufferSize, nullptr,
                   &connection.overlapped) ||
        ::GetLastError() == ERROR_IO_PENDING) {
        connection.reading = true;  // the port hears when it completes, also at once
        return;
    }
    connection.Close();
}

void RecordCollector::OnRead(Connection& connection, bool read, DWORD bytes) {
    connection.reading = false;
    if (read || ::GetLastError() == ERROR_MORE_DATA) {
        connection.held.insert(connection.held.end(), connection.buffer, connection.buffer + bytes);
        read = true;
    }
    TakeRecords(connection);
    if (!read) {
        connection.Close();  // the recorder's process ended or closed its end
        return;
    }
    if (connection.held.size() > kMaxHeldBytes) {
        std::lock_guard<std::mutex> guard(lock_);
        ++recording_.refusedConnections;
        connection.Close();
        connection.held.clear();
        return;
    }
    StartRead(connection);
}

bool RecordCollector::Trusted(DWORD processId) const {
    for (DWORD each : trusted_)
        if (each == processId) return true;
    return false;
}

void RecordCollector::TakeRecords(Connection& connection) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!connection.trusted) {
        connection.trusted = Trusted(connection.processId);
        if (!connection.trusted) return;
    }
    std::size_t offset = 0;
    std::vector<char>& held = connection.held;
    while (held.size() - offset >= sizeof(RecordHead)) {
        RecordHead head;
        std::memcpy(&head, held.data() + offset, sizeof(head));
        if (head.size < sizeof(head) || head.size > kMaxRecordSize || (head.size - sizeof(head)) % 2 != 0) {
            ++recording_.brokenStreams;
            held.clear();
            connection.Close();
            return;
        }
        if (held.size() - offset < head.size) break;
        std::wstring path((head.size - sizeof(head)) / sizeof(wchar_t), L'\0');
        std::memcpy(path.data(), held.data() + offset + sizeof(head), head.size - sizeof(head));
        offset += head.size;
        switch (head.kind) {
            case rkHello:
                break;
            case rkImage:
            case rkOpen:
                recording_.opens.push_back({connection.processId, head.kind == rkImage, head.flags,
                                            head.value, head.access, std::move(path)});
                break;
            case rkChildFollowed:
                trusted_.push_back(head.value);
                announced_.push_back(head.value);
                announcedHandles_.emplace_back(
                    ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, head.value));
                recording_.children.push_back({head.value, std::move(path), true, {}});
                break;
            case rkChildNotFollowed: {
                RecordedChild child{head.value, path, false, ChildFailurePhrase(head.disposition)};
                const std::size_t tab = path.find(L'\t');
                if (tab != std::wstring::npos) {
                    child.program = path.substr(0, tab);
                    child.whyNot = path.substr(tab + 1);
                }
                bool known = false;
                for (RecordedChild& each : recording_.children)
                    if (head.value != 0 && each.processId == head.value) {
                        each.followed = false;
                        each.whyNot = child.whyNot;
                        known = true;
                    }
                if (!known) recording_.children.push_back(std::move(child));
                break;
            }
            default:
                ++recording_.brokenStreams;
                held.clear();
                connection.Close();
                return;
        }
    }
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(offset));
}

DWORD WINAPI RecordCollector::ThreadMain(void* self) {
    static_cast<RecordCollector*>(self)->Run();
    return 0;
}

void RecordCollector::Run() {
    bool stopping = false;
    DWORD stopAt = 0;
    for (;;) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        const bool completed =
            ::GetQueuedCompletionStatus(port_.Get(), &bytes, &key, &overlapped, stopping ? 0 : 100) != FALSE;
        const bool quiet = !completed && !overlapped;  // nothing came within the wait
        if (completed && key == kStopKey) {
            stopping = true;
            stopAt = ::GetTickCount();
        } else if (overlapped == &connectOverlapped_ && key == listeningKey_) {
            Accept(completed || ::GetLastError() == ERROR_PIPE_CONNECTED);
        } else if (overlapped) {
            const auto found = connections_.find(key);
            if (found != connections_.end() && found->second->reading)
                OnRead(*found->second, completed, bytes);
        }
        ReleaseHeld();
        if (stopping) {
            bool anyOpen = false;
            for (const auto& [each, connection] : connections_)
                anyOpen = anyOpen || connection->Held() || connection->Open();
            // A connection or a read that completed just before the stop is
            // still taken: only a quiet pipe ends the collection early.
            if ((!anyOpen && quiet) || ::GetTickCount() - stopAt >= graceMs_) break;
            if (quiet) ::Sleep(10);
        }
    }
    for (const auto& [key, connection] : connections_) {
        if (connection->Open() || connection->Held()) TakeRecords(*connection);
        if (connection->Held()) {
            std::lock_guard<std::mutex> guard(lock_);
            ++recording_.refusedConnections;
        }
        connection->Close();
    }
    connections_.clear();
    if (listening_) {
        ::CancelIo(listening_.Get());
        DWORD bytes = 0;
        ::GetOverlappedResult(listening_.Get(), &connectOverlapped_, &bytes, TRUE);
        listening_.Reset();
    }
}

// Held connections are taken once their process is announced, and refused
// when that does not come; closed ones with nothing held are dropped.
void RecordCollector::ReleaseHeld() {
    for (auto each = connections_.begin(); each != connections_.end();) {
        Connection& connection = *each->second;
        if (connection.Held()) {
            TakeRecords(connection);
            if (!connection.trusted && ::GetTickCount() - connection.connectedAt >= kUntrustedHoldMs) {
                std::lock_guard<std::mutex> guard(lock_);
                ++recording_.refusedConnections;
                connection.Close();
                connection.held.clear();
            }
        }
        if (!connection.Open() && !connection.Held())
            each = connections_.erase(each);
        else
            ++each;
    }
}

void RecordCollector::Trust(DWORD processId) {
    std::lock_guard<std::mutex> guard(lock_);
    trusted_.push_back(processId);
}

std::vector<DWORD> RecordCollector::AnnouncedChildren() const {
    std::lock_guard<std::mutex> guard(lock_);
    return announced_;
}

bool RecordCollector::AnnouncedChildrenEnded() const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const UniqueKernelHandle& child : announcedHandles_)
        if (child && ::WaitForSingleObject(child.Get(), 0) != WAIT_OBJECT_0) return false;
    return true;
}

unsigned RecordCollector::EndAnnouncedChildren(UINT exitCode) {
    std::lock_guard<std::mutex> guard(lock_);
    unsigned ended = 0;
    for (const UniqueKernelHandle& child : announcedHandles_) {
        if (!child || ::WaitForSingleObject(child.Get(), 0) == WAIT_OBJECT_0) continue;
        ::TerminateProcess(child.Get(), exitCode);
        ::WaitForSingleObject(child.Get(), 5000);
        ++ended;
    }
    return ended;
}

void RecordCollector::NoteChild(RecordedChild child) {
    std::lock_guard<std::mutex> guard(lock_);
    recording_.children.push_back(std::move(child));
}

Recording RecordCollector::Finish(DWORD graceMs) {
    graceMs_ = graceMs;
    ::PostQueuedCompletionStatus(port_.Get(), 0, kStopKey, nullptr);
    ::WaitForSingleObject(thread_.Get(), INFINITE);
    thread_.Reset();
    std::lock_guard<std::mutex> guard(lock_);
    return std::move(recording_);
}

}  // namespace recorder
