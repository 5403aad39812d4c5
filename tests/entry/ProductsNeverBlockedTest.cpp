// A pass must never stand in a product's way: while it reads a product's
// large file, the product opens that file for writing and deleting (sharing
// only reading, as an installer would), renames it and deletes it, and every
// one of these succeeds. The pass goes on with the next file.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "HostFixture.h"

using hosttest::HostFixture;
using hosttest::HostRun;

using hosttest::WriteSparseFile;

TEST(ProductsNeverBlocked, AFileBeingReadCanBeWrittenRenamedAndDeleted) {
    HostFixture machine;
    const std::string prod = machine.MakeProduct("Prod");
    machine.InstallRepository({{"P", prod}});
    const std::string big = prod + "big.bin";
    const std::string renamed = prod + "renamed.bin";
    // Several GiB that are all hole take the pass seconds to read through.
    WriteSparseFile(big, 3LL << 30);
    machine.WriteFile("Prod/QXPrefetch/list.spf", "%BINHOME%\\big.bin\r\n%BINHOME%\\Prod.bin\r\n");

    HostRun run;
    std::thread host([&] { run = machine.Run({"main-null"}); });
    for (int i = 0; i < 600 && machine.LogSoFar().find("big.bin") == std::string::npos; ++i) ::Sleep(50);

    // The product at work, while the pass holds its read handle.
    HANDLE writer = ::CreateFileA(big.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    const DWORD openError = writer == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    DWORD written = 0;
    const BOOL wrote = writer != INVALID_HANDLE_VALUE && ::WriteFile(writer, "new", 3, &written, nullptr);
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    const BOOL moved = ::MoveFileA(big.c_str(), renamed.c_str());
    const DWORD moveError = moved ? 0 : ::GetLastError();
    const BOOL deleted = ::DeleteFileA(renamed.c_str());
    const DWORD deleteError = deleted ? 0 : ::GetLastError();
    const bool passStillReading = machine.LogSoFar().find("Prod.bin") == std::string::npos;
    host.join();
    ::DeleteFileA(big.c_str());
    ::DeleteFileA(renamed.c_str());

    EXPECT_TRUE(passStillReading) << "the operations ran while the big file was being read";
    EXPECT_EQ(openError, 0u);
    EXPECT_TRUE(wrote);
    EXPECT_EQ(moveError, 0u);
    EXPECT_EQ(deleteError, 0u);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(hosttest::FilesRead(run), (std::vector<std::string>{"big.bin", "Prod.bin"}))
        << "the pass goes on with the next file";
    EXPECT_EQ(hosttest::CountMessages(run, "PreReadImageFromPF end"), 1);
}
