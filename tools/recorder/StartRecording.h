// A start of a program under the recorder: the program created suspended
// in its own folder, the recorder loaded into it, the program resumed, and
// its reports (and those of the children it starts) collected until it and
// its followed children have ended, the time limit is reached, or, when
// asked, the program waits for input. Whatever still runs then is ended.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

#include "Recording.h"

namespace recorder {

// The program could not be started or the recorder not loaded into it; the
// message says which and why, as a sentence without the command's name.
class StartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StartOptions {
    std::wstring program;       // full path of the program
    std::wstring commandLine;   // the whole command line, the program first
    std::wstring folder;        // the current folder it starts in
    std::wstring recorderPath;  // prefetchrecorder.dll
    DWORD seconds = 10;
    bool untilIdle = false;
};

enum class StartEnding { exited, timeLimit, inputIdle };

struct RecordedStart {
    Recording recording;
    StartEnding ending = StartEnding::exited;
    DWORD exitCode = 0;      // the program's, when it ended by itself
    DWORD elapsedMs = 0;     // from resuming it to the end of the recording
    unsigned endedByUs = 0;  // processes still running at the end, and ended
    DWORD idleError = 0;     // why WaitForInputIdle could not answer, under --until-idle
    // Whether the program ran in a job of its own, which holds everything it
    // starts; else only the children the recorders announced are known.
    bool inJob = false;
    // Empty when the recorder came in with the program's static imports,
    // else why it had to come after the process's start-up.
    std::wstring recorderLate;
};

RecordedStart RecordStart(const StartOptions& options);

}  // namespace recorder
