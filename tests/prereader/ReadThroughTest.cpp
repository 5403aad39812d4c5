// The read-through path of PreReadImage, as Wine reports Windows 6.1: chunk
// sizes and stop rules observed through the read seam, the log line, files
// that cannot or must not be read, and files of 4 GiB and more.
#include <gtest/gtest.h>
#include <windows.h>

#include <utility>
#include <vector>

#include "PreReaderTestSupport.h"
#include "prereader/DarirAraDadadu.h"
#include "prereader/PreReadPaths.h"
#include "prereader/PreReadTesting.h"
#include "rtl/Exceptions.h"
#include "rtl/Handles.h"

using pretest::MiB;
using pretest::Reads;
using pretest::RecordRead;
using pretest::recordedReads;

namespace {

// Summed in 64 bits, since the record of a huge file exceeds 32. The closing read at end of file
// adds 0.
std::uint64_t TotalReturned() {
    std::uint64_t total = 0;
    for (const auto& read : recordedReads) total += read.second;
    return total;
}

// The record and the observer are shared by the whole test program: SetUp empties the one and
// installs the other, and TearDown removes the observer so that later tests do not record into it.
class ReadThroughTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so an older reported version
        // shows up as this message and not as wrong chunk lists.
        ASSERT_GE(GetOSVersion(), 6.0) << "these cases need the read-through path";
        recordedReads.clear();
        prereader_testing::SetReadObserver(&RecordRead);
    }
    void TearDown() override { prereader_testing::SetReadObserver(nullptr); }

    pretest::FixtureFolder folder;
};

// A length of 0 sets no limit, and the file is read to its end. expected holds pairs of bytes
// asked for and bytes returned.
struct ChunkCase {
    const char* name;
    std::uint32_t fileSize;
    std::uint32_t length;
    std::uint32_t bufferSize;
    Reads expected;
};

TEST_F(ReadThroughTest, ReadsInChunksOfAtLeastOneMebibyteUntilTheEndOrOneChunkPastTheLength) {
    // Without a length, a read returning 0 ends the file, even after a short one: MiB + 5 bytes
    // give MiB, 5 and 0. With a length of 1.5 MiB, two chunks cover it and a third follows, so the
    // last MiB of the 4 MiB file stays unread and no read returns 0.
    const ChunkCase cases[] = {
        {"empty file: one read that returns nothing", 0, 0, MiB, {{MiB, 0}}},
        {"2 MiB exactly: two full chunks, then end of file",
         2 * MiB,
         0,
         MiB,
         {{MiB, MiB}, {MiB, MiB}, {MiB, 0}}},
        {"a small buffer size still reads 1 MiB chunks", MiB + 5, 0, 4096, {{MiB, MiB}, {MiB, 5}, {MiB, 0}}},
        {"4 MiB buffer size reads 4 MiB chunks",
         5 * MiB,
         0,
         4 * MiB,
         {{4 * MiB, 4 * MiB}, {4 * MiB, MiB}, {4 * MiB, 0}}},
        {"a given length is followed by one further chunk",
         4 * MiB,
         MiB + MiB / 2,
         MiB,
         {{MiB, MiB}, {MiB, MiB}, {MiB, MiB}}},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / "file.bin";
        // Replaces the previous case's file. This opens it without sharing, so it also depends on
        // PreReadImage having closed its handle.
        pretest::MakeSparseFile(path, c.fileSize);
        recordedReads.clear();
        EXPECT_TRUE(PreReadImage(path, c.length, c.bufferSize));
        EXPECT_EQ(recordedReads, c.expected);
    }
}

TEST_F(ReadThroughTest, OneBufferServesFileAfterFileAndGrowsForALargerChunk) {
    const std::string small = folder / "small.bin", large = folder / "large.bin";
    pretest::MakeSparseFile(small, MiB + 5);
    pretest::MakeSparseFile(large, 5 * MiB);
    prereader::ReadBuffer buffer;
    EXPECT_TRUE(prereader::PreReadImageReusingBuffer(small, 0, MiB, buffer));
    // Kept to compare after the second file. That file asks for a 4096-byte buffer, but the chunk
    // is raised to 1 MiB, so the same memory is large enough.
    const void* const kept = buffer.Get(MiB);
    EXPECT_EQ(buffer.Size(), MiB);
    EXPECT_TRUE(prereader::PreReadImageReusingBuffer(small, 0, 4096, buffer));
    EXPECT_EQ(buffer.Get(MiB), kept) << "the second file was read through a new buffer";
    // Into the 1 MiB buffer, a 4 MiB read would fail or overrun it.
    EXPECT_TRUE(prereader::PreReadImageReusingBuffer(large, 0, 4 * MiB, buffer));
    // At least, not exactly: the buffer may grow beyond what was asked for.
    EXPECT_GE(buffer.Size(), 4 * MiB);
    // Three reads for each of the three files, the last of each finding the end.
    EXPECT_EQ(recordedReads, (Reads{{MiB, MiB},
                                    {MiB, 5},
                                    {MiB, 0},
                                    {MiB, MiB},
                                    {MiB, 5},
                                    {MiB, 0},
                                    {4 * MiB, 4 * MiB},
                                    {4 * MiB, MiB},
                                    {4 * MiB, 0}}));
}

TEST_F(ReadThroughTest, WritesOneLogLineBeforeReading) {
    const std::string path = folder.WriteFile("small.dat", "abc");
    pretest::LogCapture log;
    EXPECT_TRUE(PreReadImage(path, 0, MiB));
    // Comparing the whole list also shows that nothing else is logged for the file.
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"PreReadImage ReadFile: " + path});
}

TEST_F(ReadThroughTest, ReadsAFileThatAnotherHandleHoldsOpenForWriting) {
    const std::string path = folder.WriteFile("busy.dat", std::string(3000, 'x'));
    // Sharing has to agree both ways: this handle allows readers, and PreReadImage must itself
    // allow writers or its open fails while this one exists.
    UniqueFileHandle writer(::CreateFileA(path.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer.Valid());
    EXPECT_TRUE(PreReadImage(path, 0, MiB));
    // The bytes are counted, not just the result, because true alone would not show that the
    // content was read.
    EXPECT_EQ(TotalReturned(), 3000u);
}

TEST_F(ReadThroughTest, GivesFalseWithoutLoggingForWhatCannotBeOpenedOrIsNoDiskFile) {
    const std::string locked = folder.WriteFile("locked.dat", "data");
    // Share mode 0 makes a further open of this file fail while the handle lives.
    UniqueFileHandle exclusive(::CreateFileA(locked.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(exclusive.Valid());
    // A pipe with no writer would block a read for ever.
    const std::string pipeName = "\\\\.\\pipe\\prereader_test_" + std::to_string(::GetCurrentProcessId());
    UniqueFileHandle pipe(
        ::CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(pipe.Valid());

    pretest::LogCapture log;
    // The folder comes with and without its trailing backslash. The pipe and NUL differ from the
    // missing and locked files in that they can be opened, so it takes a look at the kind of file
    // to refuse them.
    for (const std::string& path : {folder.MakeFolder("sub"), folder / "sub", folder / "missing.dat", locked,
                                    pipeName, std::string("NUL")}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(PreReadImage(path, 0, MiB));
    }
    EXPECT_TRUE(recordedReads.empty());
    EXPECT_TRUE(log.Messages().empty());
}

TEST_F(ReadThroughTest, ReadsFilesOfFourGibibytesAndMoreToTheirEnd) {
    // Cut to 32 bits, this size would be read for 1 MiB and one further chunk.
    const std::uint64_t size = (std::uint64_t{4} << 30) + MiB;
    const std::string path = folder / "huge.bin";
    pretest::MakeSparseFile(path, size);
    // 256 reads of 16 MiB make 4 GiB, one more returns the last MiB, and a final one returns 0.
    EXPECT_TRUE(PreReadImage(path, 0, 16 * MiB));
    EXPECT_EQ(TotalReturned(), size);
    // The reading stopped because the file ended, not because a computed size was reached.
    EXPECT_EQ(recordedReads.back().second, 0u);
}

TEST_F(ReadThroughTest, ReleasesTheFileWhenAReadRaises) {
    const std::string path = folder.WriteFile("raise.dat", "data");
    // Raises from inside the read path while the file is open. It replaces RecordRead for this
    // test, and TearDown removes it.
    prereader_testing::SetReadObserver(
        [](std::uint32_t, std::uint32_t) { throw Exception("read observer"); });
    EXPECT_THROW(PreReadImage(path, 0, MiB), Exception);
    // The handle is closed: the file can be opened without any sharing.
    UniqueFileHandle exclusive(
        ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // An open with share mode 0 fails while another handle still has the file open for reading, so
    // a valid handle shows that the exception's way out closed it.
    EXPECT_TRUE(exclusive.Valid());
}

}  // namespace
