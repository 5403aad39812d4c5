// One binding case: a folder that a child process takes as its system drive,
// with a repository library where the client looks for it, and the child
// (apprepo_probe) that runs the client there.
#pragma once

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace apprepotest {

// path in Wine's form with backslashes, quoted for a command line.
std::string Quoted(const std::string& path);
std::string Backslashed(std::string path);

class RepoCase {
public:
    // <drive>\Talwick\KDEnvUpdate\ and the library in it.
    std::string LibraryFolder() const;
    std::string LibraryPath() const;
    // Copies dll to LibraryPath().
    void Install(const char* dll) const;
    // The scripted library's script.txt, UTF-8, lines separated by "\n".
    void WriteScript(const std::string& utf8) const;
    // The probe's output lines for operations, run with this case's drive;
    // a probe that fails gives its exit code and standard error as the one line.
    std::vector<std::string> Probe(const std::string& operations) const;
    // The scripted library's calls.log lines; none when it was never loaded.
    std::vector<std::string> Calls() const;
    const testsupport::SystemDriveFolder& Drive() const { return drive_; }

private:
    testsupport::SystemDriveFolder drive_;
};

// The probe's lines when it runs with the given environment changes.
std::vector<std::string> ProbeWith(const std::string& operations,
                                   const std::vector<testsupport::EnvironmentSetting>& environment);

}  // namespace apprepotest
