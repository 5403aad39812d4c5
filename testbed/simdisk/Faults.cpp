// The fault plan's commands and the checks the file system makes. A
// change of a file is made in the backing folder, as another program would
// make it: the kernel learns of it as it would of any change behind a
// network file system's back, when its cached attributes expire or a read
// comes back short.
#include "Faults.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

namespace simdisk {

namespace {

// A held read that nobody releases goes on after this long, so that a
// forgotten hold cannot keep a mount from ever unmounting.
constexpr auto kLongestHold = std::chrono::minutes(10);
// A fault given "once" stays armed this long after its first hit: the
// kernel reads a page again by itself after its read-ahead of it failed,
// and without this the reader would never see the one error.
constexpr auto kOnceSpan = std::chrono::milliseconds(250);

bool matches(const std::string& pattern, const std::string& path) {
    return fnmatch(pattern.c_str(), path.c_str(), FNM_CASEFOLD) == 0;
}

bool parse_number(const std::string& text, std::uint64_t& value) {
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

const char kUsage[] =
    "fault commands: error PATTERN OFFSET [once] | delay PATTERN OFFSET MS [once] | hold PATTERN OFFSET "
    "[once]"
    " | release | change PATTERN truncate:SIZE|replace:SIZE|remove after-listing|after-open|after-read"
    " | listing PATTERN AFTER | full PATTERN [ROOM] | clear [error|delay|hold|change|listing|full]";

}  // namespace

FaultPlan::~FaultPlan() {
    std::lock_guard lock(mutex_);
    ending_ = true;
    released_.notify_all();
}

void FaultPlan::set_backing(std::string backing) {
    std::lock_guard lock(mutex_);
    backing_ = std::move(backing);
}

bool FaultPlan::is_fault_command(const std::string& word) {
    for (const char* known : {"error", "delay", "hold", "release", "change", "listing", "full", "clear"})
        if (word == known) return true;
    return false;
}

std::string FaultPlan::command(const std::vector<std::string>& words) {
    if (words.empty()) return "";
    const std::string& verb = words[0];
    if (verb == "error") return add_read_fault(ReadKind::error, words);
    if (verb == "delay") return add_read_fault(ReadKind::delay, words);
    if (verb == "hold") return add_read_fault(ReadKind::hold, words);
    if (verb == "release") {
        if (words.size() != 1) return kUsage;
        release();
        return "";
    }
    if (verb == "change") return add_change(words);
    if (verb == "listing") {
        std::uint64_t after = 0;
        if (words.size() != 3 || !parse_number(words[2], after)) return kUsage;
        std::lock_guard lock(mutex_);
        listings_.push_back({words[1], after});
        ++version_;
        return "";
    }
    if (verb == "full") {
        std::uint64_t room = 0;
        if (words.size() != 2 && !(words.size() == 3 && parse_number(words[2], room))) return kUsage;
        std::lock_guard lock(mutex_);
        full_folders_.push_back({words[1], room});
        ++version_;
        return "";
    }
    if (verb == "clear") {
        if (words.size() > 2) return kUsage;
        return clear(words.size() == 2 ? words[1] : "");
    }
    return "unknown";
}

std::string FaultPlan::add_read_fault(ReadKind kind, const std::vector<std::string>& words) {
    // error PATTERN OFFSET [once]; delay PATTERN OFFSET MS [once]; hold PATTERN OFFSET [once]
    const std::size_t fixed = kind == ReadKind::delay ? 4 : 3;
    if (words.size() != fixed && !(words.size() == fixed + 1 && words[fixed] == "once")) return kUsage;
    ReadFault fault{kind, words[1], 0, 0, words.size() == fixed + 1, std::nullopt};
    if (!parse_number(words[2], fault.offset)) return kUsage;
    if (kind == ReadKind::delay) {
        std::uint64_t ms = 0;
        if (!parse_number(words[3], ms) || ms > 24ull * 3600 * 1000) return kUsage;
        fault.delay_ms = static_cast<long long>(ms);
    }
    std::lock_guard lock(mutex_);
    reads_.push_back(fault);
    ++version_;
    return "";
}

std::string FaultPlan::add_change(const std::vector<std::string>& words) {
    if (words.size() != 4) return kUsage;
    ChangeFault fault{words[1], Change::remove, 0, Moment::open};
    const std::string& what = words[2];
    const std::size_t colon = what.find(':');
    const std::string action = what.substr(0, colon);
    if (action == "remove" && colon == std::string::npos) {
        fault.change = Change::remove;
    } else if ((action == "truncate" || action == "replace") && colon != std::string::npos &&
               parse_number(what.substr(colon + 1), fault.size)) {
        fault.change = action == "truncate" ? Change::truncate : Change::replace;
    } else {
        return kUsage;
    }
    if (words[3] == "after-listing")
        fault.moment = Moment::listing;
    else if (words[3] == "after-open")
        fault.moment = Moment::open;
    else if (words[3] == "after-read")
        fault.moment = Moment::read;
    else
        return kUsage;
    std::lock_guard lock(mutex_);
    changes_.push_back(fault);
    ++version_;
    return "";
}

std::string FaultPlan::clear(const std::string& kind) {
    std::lock_guard lock(mutex_);
    const bool all = kind.empty();
    auto drop_reads = [&](ReadKind which) {
        std::erase_if(reads_, [&](const ReadFault& fault) { return fault.kind == which; });
    };
    if (all || kind == "error") drop_reads(ReadKind::error);
    if (all || kind == "delay") drop_reads(ReadKind::delay);
    if (all || kind == "hold") drop_reads(ReadKind::hold);
    if (all || kind == "change") changes_.clear();
    if (all || kind == "listing") listings_.clear();
    if (all || kind == "full") full_folders_.clear();
    if (!all && kind != "error" && kind != "delay" && kind != "hold" && kind != "change" &&
        kind != "listing" && kind != "full")
        return kUsage;
    // A cleared delay or hold also lets the reads that wait on it go.
    if (all || kind == "hold") ++hold_generation_;
    if (all || kind == "delay") ++delay_generation_;
    released_.notify_all();
    ++version_;
    return "";
}

void FaultPlan::release() {
    std::lock_guard lock(mutex_);
    std::erase_if(reads_, [](const ReadFault& fault) { return fault.kind == ReadKind::hold; });
    ++hold_generation_;
    released_.notify_all();
    ++version_;
}

int FaultPlan::before_read(const std::string& path, std::uint64_t offset, std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    for (ReadFault& fault : reads_) {
        if (!(offset <= fault.offset && fault.offset < offset + bytes) || !matches(fault.pattern, path))
            continue;
        const auto now = std::chrono::steady_clock::now();
        if (fault.once) {
            if (!fault.first_hit)
                fault.first_hit = now;
            else if (now - *fault.first_hit > kOnceSpan)
                continue;
        }
        ++hits_;
        ++version_;
        if (fault.kind == ReadKind::error) return -EIO;
        std::uint64_t& releases = fault.kind == ReadKind::delay ? delay_generation_ : hold_generation_;
        const std::uint64_t generation = releases;
        const auto until =
            std::chrono::steady_clock::now() +
            (fault.kind == ReadKind::delay ? std::chrono::milliseconds(fault.delay_ms) : kLongestHold);
        ++held_now_;
        ++held_total_;
        released_.wait_until(lock, until, [&] { return ending_ || releases != generation; });
        --held_now_;
        ++version_;
        // The vector may have changed while this read waited: look no further.
        return 0;
    }
    return 0;
}

void FaultPlan::after_read(const std::string& path) {
    changes_at(Moment::read, path);
}
void FaultPlan::after_open(const std::string& path) {
    changes_at(Moment::open, path);
}
void FaultPlan::after_listing(const std::string& path) {
    changes_at(Moment::listing, path);
}

void FaultPlan::changes_at(Moment moment, const std::string& path) {
    std::lock_guard lock(mutex_);
    for (ChangeFault& fault : changes_) {
        if (fault.done || fault.moment != moment || !matches(fault.pattern, path)) continue;
        fault.done = true;
        ++hits_;
        ++version_;
        apply(fault, path);
    }
}

void FaultPlan::apply(const ChangeFault& fault, const std::string& path) {
    const std::string target = backing_ + path;
    switch (fault.change) {
        case Change::truncate:
            if (truncate(target.c_str(), static_cast<off_t>(fault.size)) != 0) std::perror(target.c_str());
            break;
        case Change::remove:
            if (unlink(target.c_str()) != 0) std::perror(target.c_str());
            break;
        case Change::replace: {
            // A new file under the old name, as an updater writes it: the old
            // one's open handles keep reading the old data.
            const std::string fresh = target + ".simdisk-replacement";
            const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) {
                std::perror(fresh.c_str());
                break;
            }
            const std::string block(65536, 'R');
            std::uint64_t left = fault.size;
            bool ok = true;
            while (left > 0 && ok) {
                const std::size_t piece = left < block.size() ? static_cast<std::size_t>(left) : block.size();
                ok = write(fd, block.data(), piece) == static_cast<ssize_t>(piece);
                left -= piece;
            }
            close(fd);
            if (!ok || rename(fresh.c_str(), target.c_str()) != 0) std::perror(target.c_str());
            break;
        }
    }
}

bool FaultPlan::listing_fails(const std::string& folder, std::uint64_t listed) {
    std::lock_guard lock(mutex_);
    for (const ListingFault& fault : listings_) {
        if (listed >= fault.after && matches(fault.pattern, folder)) {
            ++hits_;
            ++version_;
            return true;
        }
    }
    return false;
}

long long FaultPlan::before_write(const std::string& path, std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    std::uint64_t allowed = bytes;
    for (FullFolder& folder : full_folders_) {
        if (!matches(folder.pattern + "/*", path)) continue;
        if (folder.room == 0) {
            ++hits_;
            ++version_;
            return -ENOSPC;
        }
        // The write that meets the end of the room is cut short, as a
        // real volume cuts the write that fills it.
        allowed = std::min(allowed, folder.room);
    }
    for (FullFolder& folder : full_folders_)
        if (matches(folder.pattern + "/*", path)) folder.room -= allowed;
    return static_cast<long long>(allowed);
}

std::string FaultPlan::statistics() const {
    std::lock_guard lock(mutex_);
    return "faults: " +
           std::to_string(reads_.size() + changes_.size() + listings_.size() + full_folders_.size()) +
           "\nfault_hits: " + std::to_string(hits_) + "\nheld_reads: " + std::to_string(held_now_) +
           "\nheld_total: " + std::to_string(held_total_) + "\n";
}

std::uint64_t FaultPlan::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

}  // namespace simdisk
