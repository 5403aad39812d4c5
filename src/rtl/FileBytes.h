// Reading a whole file into memory as bytes.
#pragma once

#include <string>

// The whole file fileName as bytes. It is opened for reading while others
// may go on reading it but not writing it, so a file that another handle
// holds open for writing is not taken half-written: EOSError
// "Cannot open file \"<name>\". <system text>" instead.
std::string ReadFileSharingRead(const std::string& fileName);
