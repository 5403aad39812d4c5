// The collecting end of the recorder's pipe, fed by this process over the
// real pipe: reports count only from a process it trusts (a child only once
// a trusted process announced it), and a stream that breaks the record
// layout ends that stream without losing what came before.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "recorder/RecordCollector.h"
#include "recorder/RecordWire.h"

namespace {

using namespace recorder_wire;

std::string Record(RecordKind kind, std::uint32_t value, const std::wstring& path,
                   std::uint16_t flags = rfSucceeded, std::uint32_t size = 0) {
    RecordHead head{};
    head.size = size ? size : static_cast<std::uint32_t>(sizeof(head) + path.size() * sizeof(wchar_t));
    head.kind = kind;
    head.flags = flags;
    head.value = value;
    std::string bytes(sizeof(head) + path.size() * sizeof(wchar_t), '\0');
    std::memcpy(bytes.data(), &head, sizeof(head));
    std::memcpy(bytes.data() + sizeof(head), path.data(), path.size() * sizeof(wchar_t));
    return bytes;
}

// Connects as a recorder would, writes bytes and goes.
void Send(const std::wstring& pipeName, const std::string& bytes) {
    HANDLE pipe = ::CreateFileW(pipeName.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << ::GetLastError();
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ::CloseHandle(pipe);
}

TEST(RecordCollector, RefusesReportsFromAProcessItDoesNotKnow) {
    recorder::RecordCollector collector;
    collector.Trust(::GetCurrentProcessId() + 4);  // the program, which is not us
    Send(collector.PipeName(), Record(rkOpen, FILE_TYPE_DISK, L"C:\\intruder.txt") +
                                   Record(rkChildFollowed, ::GetCurrentProcessId(), L"C:\\me.exe"));
    const recorder::Recording recording = collector.Finish(1000);
    EXPECT_TRUE(recording.opens.empty());
    EXPECT_TRUE(recording.children.empty()) << "an unknown process announced itself";
    EXPECT_EQ(recording.refusedConnections, 1u);
}

TEST(RecordCollector, TakesReportsOfTheProgramAndOfAChildItAnnounced) {
    recorder::RecordCollector collector;
    collector.Trust(::GetCurrentProcessId());
    const DWORD child = ::GetCurrentProcessId() + 4;
    Send(collector.PipeName(), Record(rkImage, 0, L"C:\\app.exe") +
                                   Record(rkOpen, FILE_TYPE_DISK, L"C:\\a.dat") +
                                   Record(rkChildFollowed, child, L"C:\\child.exe") +
                                   Record(rkChildNotFollowed, child + 4, L"C:\\other.exe\tno room"));
    const recorder::Recording recording = collector.Finish(1000);
    ASSERT_EQ(recording.opens.size(), 2u);
    EXPECT_TRUE(recording.opens[0].image);
    EXPECT_EQ(recording.opens[1].path, L"C:\\a.dat");
    EXPECT_EQ(recording.opens[1].processId, ::GetCurrentProcessId());
    ASSERT_EQ(recording.children.size(), 2u);
    EXPECT_TRUE(recording.children[0].followed);
    EXPECT_EQ(recording.children[0].processId, child);
    EXPECT_FALSE(recording.children[1].followed);
    EXPECT_EQ(recording.children[1].program, L"C:\\other.exe");
    EXPECT_EQ(recording.children[1].whyNot, L"no room");
    EXPECT_EQ(recording.refusedConnections, 0u);
}

// A child's recorder may connect before its parent's announcement is read;
// its reports wait for it, even when the child has gone by then.
TEST(RecordCollector, HoldsReportsUntilTheirProcessIsAnnounced) {
    recorder::RecordCollector collector;
    Send(collector.PipeName(), Record(rkOpen, FILE_TYPE_DISK, L"C:\\late.dat"));
    ::Sleep(300);
    collector.Trust(::GetCurrentProcessId());
    const recorder::Recording recording = collector.Finish(3000);
    ASSERT_EQ(recording.opens.size(), 1u);
    EXPECT_EQ(recording.opens[0].path, L"C:\\late.dat");
    EXPECT_EQ(recording.refusedConnections, 0u);
}

TEST(RecordCollector, ABrokenStreamKeepsWhatCameBeforeIt) {
    struct Case {
        const char* what;
        std::string broken;
    };
    const std::vector<Case> cases = {
        {"a size below the head", Record(rkOpen, FILE_TYPE_DISK, L"C:\\b.dat", rfSucceeded, 3)},
        {"a size above any path",
         Record(rkOpen, FILE_TYPE_DISK, L"C:\\b.dat", rfSucceeded, kMaxRecordSize + 2)},
        {"an odd size", Record(rkOpen, FILE_TYPE_DISK, L"C:\\b.dat", rfSucceeded, sizeof(RecordHead) + 3)},
        {"an unknown kind", Record(static_cast<RecordKind>(99), 0, L"C:\\b.dat")},
    };
    for (const Case& each : cases) {
        recorder::RecordCollector collector;
        collector.Trust(::GetCurrentProcessId());
        Send(collector.PipeName(), Record(rkOpen, FILE_TYPE_DISK, L"C:\\a.dat") + each.broken +
                                       Record(rkOpen, FILE_TYPE_DISK, L"C:\\c.dat"));
        const recorder::Recording recording = collector.Finish(1000);
        ASSERT_EQ(recording.opens.size(), 1u) << each.what;
        EXPECT_EQ(recording.opens[0].path, L"C:\\a.dat") << each.what;
        EXPECT_EQ(recording.brokenStreams, 1u) << each.what;
    }
}

}  // namespace

// More recorders at once than one wait can watch, and one more after they
// have all gone: each is taken, none waits for a free instance of the pipe.
TEST(RecordCollector, TakesEveryRecorderOfManyOpenAtOnceAndOneAfterThem) {
    constexpr int kAtOnce = 80;
    recorder::RecordCollector collector;
    collector.Trust(::GetCurrentProcessId());
    const auto connect = [&] {
        for (int attempt = 0; attempt < 100; ++attempt) {
            HANDLE pipe = ::CreateFileW(collector.PipeName().c_str(), GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
            if (pipe != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_PIPE_BUSY) return pipe;
            ::WaitNamedPipeW(collector.PipeName().c_str(), 100);
        }
        return INVALID_HANDLE_VALUE;
    };
    const auto write = [](HANDLE pipe, const std::string& bytes) {
        DWORD written = 0;
        return ::WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE;
    };
    std::vector<HANDLE> pipes;
    for (int i = 0; i < kAtOnce; ++i) {
        HANDLE pipe = connect();
        if (pipe == INVALID_HANDLE_VALUE) break;
        pipes.push_back(pipe);
        EXPECT_TRUE(
            write(pipe, Record(rkOpen, FILE_TYPE_DISK, L"C:\\at-once-" + std::to_wstring(i) + L".dat")));
    }
    EXPECT_EQ(pipes.size(), static_cast<std::size_t>(kAtOnce)) << "a recorder found no free instance";
    for (HANDLE pipe : pipes) ::CloseHandle(pipe);
    ::Sleep(200);
    HANDLE late = connect();
    ASSERT_NE(late, INVALID_HANDLE_VALUE) << "the pipe no longer listens";
    EXPECT_TRUE(write(late, Record(rkOpen, FILE_TYPE_DISK, L"C:\\late.dat")));
    ::CloseHandle(late);
    const recorder::Recording recording = collector.Finish(3000);
    EXPECT_EQ(recording.opens.size(), static_cast<std::size_t>(kAtOnce + 1));
    EXPECT_TRUE(std::any_of(recording.opens.begin(), recording.opens.end(),
                            [](const recorder::RecordedOpen& open) { return open.path == L"C:\\late.dat"; }));
}
