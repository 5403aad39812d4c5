// The memory that the read-through path reads into, kept from one file to
// the next while a list is read: a fresh region for every file would be
// mapped, faulted in page by page, zeroed and released again each time,
// which costs more than the reads themselves when the data is cached.
// Internal to the pre-reader.
#pragma once

#include <cstddef>

#include "rtl/Handles.h"

namespace prereader {

class ReadBuffer {
public:
    // At least size bytes of committed, page-aligned memory, valid until the
    // next call or the object's end; nullptr when the system refuses. A
    // region that is too small is released before a larger one is taken.
    void* Get(std::size_t size) {
        if (buffer_.Size() < size) {
            buffer_.Reset();
            buffer_ = VirtualBuffer(size);
        }
        return buffer_.Data();
    }

    std::size_t Size() const { return buffer_.Size(); }

private:
    VirtualBuffer buffer_;
};

}  // namespace prereader
