// The interpretation of a list run ahead of its reads, on a thread of its
// own. Under Wine a folder listing costs about 15 us an entry and an
// attribute query about as much; found one thread ahead, while the files
// found before are being read, they cost a warm pass nothing. The reading
// thread takes what was found in batches, in the order it was found, and
// does everything that has an effect (the reads, the memory budget, the log
// and the account of a pass), so the order of those is the one the list
// gives. Internal to the pre-reader.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtl/StopRequest.h"

namespace prereader {

// One file (or subfolder) that the interpretation found for the reading side.
struct ReadStep {
    enum class Kind : unsigned char {
        fileEntry,   // a line that names a file
        folderFile,  // a file below a folder entry, not filtered out
        subfolder,   // a subfolder below a folder entry: listed, never opened
        passedOver,  // below a folder entry, left out by a filter or the size cap: only noted
    };
    std::string path;
    std::uint64_t size = 0;
    Kind kind = Kind::fileEntry;
};

// Where the interpretation puts what it finds.
class ReadStepSink {
public:
    virtual ~ReadStepSink() = default;
    virtual void Take(ReadStep&& step) = 0;
    // The steps of a whole folder listing at once, in order; a stop request
    // ends the run between steps.
    virtual void TakeRun(std::vector<ReadStep>& steps) {
        for (ReadStep& step : steps) {
            if (StopRequested()) return;
            Take(std::move(step));
        }
    }
    // A line is done: what was found so far may go to the reading side.
    virtual void LineDone() {}
    // True when the steps reach the reading side while the walk goes on, so
    // that nothing needs the whole listing first.
    virtual bool Streams() const = 0;
};

class ListLookAhead {
public:
    using Interpretation = std::function<void(ReadStepSink& sink)>;

    // Starts interpret on its own thread. It sees StopRequested() true once
    // the reading side stops or is asked to. Raises EThread when the system
    // refuses the thread.
    explicit ListLookAhead(Interpretation interpret);
    // Stops the interpretation if it still runs and joins its thread.
    ~ListLookAhead();
    ListLookAhead(const ListLookAhead&) = delete;
    ListLookAhead& operator=(const ListLookAhead&) = delete;

    // Replaces batch with the next steps, in order. False once everything
    // found has been taken and the interpretation has ended, or at once when
    // the calling thread is asked to stop (the interpretation is then asked
    // too).
    bool Next(std::vector<ReadStep>& batch);

    // After Next gave false: the error that ended the interpretation, or null.
    std::exception_ptr Error() const;

private:
    class Worker;
    std::unique_ptr<Worker> worker_;
};

}  // namespace prereader
