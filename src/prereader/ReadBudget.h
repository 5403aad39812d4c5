// The memory budget of a prefetch pass. Whatever the cache takes in beyond
// the physical memory that was free when the pass began can only push out
// what the pass read first (and the user's own cached files), so a pass
// reads until the bytes read reach that figure and passes over the rest of
// its files. Internal to the pre-reader; a pass holds its budget in its
// PassShare (PassShare.h).
#pragma once

#include <cstdint>

namespace prereader {

class ReadBudget {
public:
    // The physical memory available now (GlobalMemoryStatusEx), or the
    // figure a test set through prereader_testing::SetReadBudget.
    ReadBudget();

    // The bytes read have reached the budget: the files still to come are
    // passed over. A file begun below it is read up to the budget's end.
    bool Reached() const { return read_ >= limit_; }
    // What may still be read.
    std::uint64_t Left() const { return Reached() ? 0 : limit_ - read_; }
    // Counts the bytes of a file that was read.
    void Charge(std::uint64_t size) { read_ += size; }
    // Counts a file of size bytes whose read the budget ended after read bytes.
    void ChargePart(std::uint64_t read, std::uint64_t size) {
        read_ += read;
        ++partFiles_;
        partUnreadBytes_ += size > read ? size - read : 0;
    }
    // Counts a file of size bytes as left unread.
    void PassOver(std::uint64_t size) {
        ++unreadFiles_;
        unreadBytes_ += size;
    }

    // One log line with what was left unread, when anything was.
    void LogWhatWasLeft() const;

private:
    std::uint64_t limit_;
    std::uint64_t read_ = 0;
    std::uint64_t unreadFiles_ = 0;
    std::uint64_t unreadBytes_ = 0;
    std::uint64_t partFiles_ = 0;
    std::uint64_t partUnreadBytes_ = 0;
};

}  // namespace prereader
