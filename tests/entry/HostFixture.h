// A whole machine for one case of the exported library: a fixture folder
// that stands for the system drive (SYSTEMDRIVE points at it, so it holds
// the updater's folder with the repository library, its store and the
// keeper list), product folders inside it, a copy of the product DLL whose
// debug log lands in the fixture, and a host process that drives the DLL's
// exports and whose log is read back afterwards. The debug switch of the
// prefix is on while the fixture lives.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace hosttest {

struct RepoProduct {
    RepoProduct(std::string pid, std::string path) : pid(std::move(pid)), path(std::move(path)) {}
    RepoProduct(std::string pid, std::string path, std::string switchValue)
        : pid(std::move(pid)), path(std::move(path)), switchValue(std::move(switchValue)), hasSwitch(true) {}

    std::string pid;
    std::string path;
    std::string switchValue;  // the "DarirAraDadadu" extension value, stored when hasSwitch
    bool hasSwitch = false;
};

struct HostRun {
    unsigned long exitCode = 0;
    std::vector<std::string> steps;     // the host's output lines
    std::vector<std::string> messages;  // the log's messages, without time and thread heads
    std::vector<std::string> lines;     // the log's lines as written
};

// The "ms=" figure of the host's output line for step (its occurrence-th
// one, from 0), -1 when missing.
long StepMs(const HostRun& run, const std::string& step, int occurrence = 0);

// What follows "head " on each of the host's output lines that begin so.
std::vector<std::string> StepValues(const HostRun& run, const std::string& head);

class HostFixture {
public:
    HostFixture();
    // The fixture below baseFolder instead of %TEMP%: folder entries pass
    // over every file below a "\temp\" folder.
    explicit HostFixture(const std::string& baseFolder);
    ~HostFixture();
    HostFixture(const HostFixture&) = delete;
    HostFixture& operator=(const HostFixture&) = delete;

    // The fixture folder with a trailing backslash, and the value that
    // SYSTEMDRIVE gets (the same without it).
    const std::string& Root() const { return root_.Path(); }
    std::string SystemDrive() const;

    // Copies the reference repository library into the updater's folder and
    // writes its store with the given products.
    void InstallRepository(const std::vector<RepoProduct>& products);
    // Copies the scripted repository library (its answers come from script,
    // see tests/apprepo/ScriptedRepo.cpp) into the updater's folder instead.
    void InstallScriptedRepository(const std::string& script);
    void WriteKeeperList(const std::string& json);
    void WriteKeeperListBytes(const std::string& bytes);

    // A product folder below the fixture (relative path, '/' allowed) with one
    // data file "<name>.bin" and the list file "QXPrefetch\list.spf" naming
    // it through %BINHOME%. Returns the folder with a trailing backslash.
    std::string MakeProduct(const std::string& relative);
    // Writes relative below the fixture and returns its full path.
    std::string WriteFile(const std::string& relative, const std::string& bytes) const;

    // The debug log as the host has written it so far (empty before it
    // exists), read while the host may still write it.
    std::string LogSoFar() const;

    // The host loads the library by this path instead of its copy's own
    // (another name of the same folder, so the log is still found).
    void LoadLibraryBy(const std::string& path) { hostDll_ = path; }
    // Runs this host program of the test's folder instead of prefetch_host.exe;
    // a full path ("X:\...") names a program elsewhere.
    void UseHostProgram(const std::string& name) { hostProgram_ = name; }
    // Every later run's host loads this library (a full path) before ours,
    // and keeps it.
    void PreloadInHost(const std::string& libraryPath) { preload_ = libraryPath; }

    // Runs the host with the given steps and reads the log it left.
    HostRun Run(const std::vector<std::string>& steps, unsigned long timeoutMs = 120000) const;

private:
    void SetUp();

    testsupport::TempFolder root_;
    std::string dll_;
    std::string hostDll_;
    std::string hostProgram_ = "prefetch_host.exe";
    std::string preload_;
    bool hadConfig_ = false;
    std::string savedConfig_;
};

// The product folders whose lists a run interpreted, in order: the folder of
// every "PreReadImage ReadFile: <folder>..." line's file is not enough, so
// products are told apart by their data files "<name>.bin".
std::vector<std::string> FilesRead(const HostRun& run);

// A file of size bytes that is all hole (Wine extends a file sparsely): a
// long read for a pass that costs the disk nothing. Throws when it cannot be
// made.
void WriteSparseFile(const std::string& path, long long size);
int CountMessages(const HostRun& run, const std::string& message);
bool HasMessagePrefix(const HostRun& run, const std::string& prefix);

// A path as the text of a JSON string: its backslashes doubled.
std::string JsonText(const std::string& path);
// One item of the updater's keeper list: {"productID":ID,"exe":EXE}.
std::string KeeperItem(const std::string& productId, const std::string& exe);

}  // namespace hosttest
