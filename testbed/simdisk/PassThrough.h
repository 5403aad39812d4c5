// The FUSE operations: every one passes through to the backing folder, and
// the reads of file data wait for the simulated device.
#pragma once

#define FUSE_USE_VERSION 35
#include <fuse.h>

#include "Control.h"
#include "Device.h"

#include <string>

namespace simdisk {

struct FileSystem {
    std::string backing;  // absolute, without a trailing slash
    Device* device = nullptr;
    Control* control = nullptr;
};

// The operations table; each operation finds the FileSystem through
// fuse_get_context()->private_data.
const fuse_operations& pass_through_operations();

}  // namespace simdisk
