// Reading a whole file into memory as bytes.
#pragma once

#include <cstdint>
#include <string>

// The whole file fileName as bytes. It is opened for reading while others
// may go on reading it but not writing it, so a file that another handle
// holds open for writing is not taken half-written: EOSError
// "Cannot open file \"<name>\". <system text>" instead.
std::string ReadFileSharingRead(const std::string& fileName);

// The whole file as bytes while another handle may be writing it (a debug
// log that its library holds open): the bytes written up to the open. Its
// last line may be cut short; the caller takes whole lines only.
std::string ReadFileBeingWritten(const std::string& fileName);

// As ReadFileSharingRead, for files from outside that have a size limit: a
// file larger than maxBytes is not read, and the result is false. size is
// the file's size when it was opened; a file that grows meanwhile is read up
// to that size.
bool ReadFileSharingReadUpTo(const std::string& fileName, std::uint64_t maxBytes, std::string& bytes,
                             std::uint64_t& size);
