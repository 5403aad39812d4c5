// The run-time layer's byte streams, as the JSON library uses them.
#include <gtest/gtest.h>

#include "rtl/Stream.h"
#include "rtl/Text.h"
#include "support/TestSupport.h"

namespace {

// The position moves with each write and read, and this case follows it from 6 back to 2, to 3 and
// past the end.
TEST(Streams, MemoryStreamPositionSizeReadWrite) {
    TMemoryStream stream;
    EXPECT_EQ(stream.Write("abcdef", 6), 6);
    EXPECT_EQ(stream.Position(), 6);
    stream.SetPosition(2);
    char buffer[8] = {};
    // Only bytes 2 to 5 are left, so Read returns 4 instead of failing, and the zeroed buffer ends
    // the string.
    EXPECT_EQ(stream.Read(buffer, 8), 4);
    EXPECT_STREQ(buffer, "cdef");
    stream.SetSize(3);
    EXPECT_EQ(stream.Position(), 3);
    EXPECT_EQ(stream.Bytes(), "abc");
    stream.SetPosition(5);
    stream.Write("z", 1);
    // Writing at 5 in a 3-byte stream fills bytes 3 and 4 with zeros.
    EXPECT_EQ(stream.Bytes(), std::string("abc\0\0z", 6));
    EXPECT_THROW(stream.ReadBuffer(buffer, 1), EStreamError);
}

TEST(Streams, FileStreamCreatesReadsAndSizes) {
    testsupport::TempFolder folder;
    const std::wstring path = AnsiToWide(folder / "data.bin");
    {
        TFileStream file(path, TFileStream::Mode::CreateExclusive);
        file.WriteBuffer("hello world", 11);
        EXPECT_EQ(file.Size(), 11);
        file.SetSize(5);
        EXPECT_EQ(file.Position(), 5);
        // Nobody else may open it meanwhile.
        EXPECT_THROW(TFileStream(path, TFileStream::Mode::OpenReadExclusive), EFOpenError);
    }
    // The first handle must be closed by now, or this exclusive open would fail too.
    TFileStream file(path, TFileStream::Mode::OpenReadExclusive);
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, 16), 5);
    EXPECT_STREQ(buffer, "hello");
    file.SetPosition(1);
    EXPECT_EQ(file.Read(buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "el");
}

}  // namespace
