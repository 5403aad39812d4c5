// A 64-bit count of the milliseconds since the system started, on every
// Windows the library runs on. GetTickCount64 came with Vista, and a binary
// that imports it does not load on XP at all, so it is looked up at run time;
// where it is missing, the 32-bit GetTickCount, which wraps to 0 every 49.7
// days, is extended to 64 bits by counting its wraps.
#pragma once

#include <atomic>
#include <cstdint>

// Extends a 32-bit millisecond count that wraps to 0 into a 64-bit count that
// does not, for any number of threads at once and without a lock (it also
// serves timed waits of the runtime's thread layer, which may run before
// anything of the library has been initialised, or under the loader lock).
//
// It keeps the latest 64-bit value handed out; its low half is the reading
// it came from. A new reading is taken only after that value has been
// loaded, so it is never older than the reading behind it, and the distance
// from that reading to the new one, modulo 2^32, is the time that has passed.
// That holds while the count is asked for at least once every 49.7 days;
// after a longer silence the wraps of that time are lost, and the count stays
// monotonic but runs behind by a multiple of 49.7 days. The first value is
// the first reading itself, as GetTickCount64 would give it in the first 49.7
// days after the system started.
class TickCountExtender {
public:
    constexpr TickCountExtender() = default;
    TickCountExtender(const TickCountExtender&) = delete;
    TickCountExtender& operator=(const TickCountExtender&) = delete;

    // readTick() gives the 32-bit count (GetTickCount, or a test's readings).
    template <typename ReadTick>
    std::uint64_t Now(ReadTick readTick) {
        std::uint64_t latest = latest_.load(std::memory_order_acquire);
        const std::uint32_t reading = readTick();
        const std::uint64_t now =
            latest + static_cast<std::uint32_t>(reading - static_cast<std::uint32_t>(latest));
        // Keep the later value: another thread may have stored one meanwhile,
        // from a reading taken before or after this one.
        while (latest < now && !latest_.compare_exchange_weak(latest, now, std::memory_order_acq_rel)) {
        }
        return now;
    }

private:
    std::atomic<std::uint64_t> latest_{0};
};

// GetTickCount64 where the system has it, otherwise GetTickCount extended by
// one process-wide TickCountExtender. Leaves the last error as it was.
std::uint64_t TickCount64() noexcept;
