/*
 * Sets up a repository folder on a case's own drive, runs the probe in a child process and cuts
 * its output into lines that tests compare whole. The library, its script and its call log share
 * one folder, so Install and WriteScript come before Probe, and Calls after it.
 */
#include "AppRepoTestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace apprepotest {

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final newline adds no empty line, but empty lines inside are kept: "a\r\n\r\nb" gives "a",
    // "" and "b".
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> ProbeLines(const testsupport::ProcessResult& result) {
    // Returned as a line, so that the failing comparison in the test prints the reason.
    if (result.exitCode != 0) return {"probe exit " + std::to_string(result.exitCode) + ": " + result.err};
    return Lines(result.out);
}

}  // namespace

std::string Backslashed(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

std::string Quoted(const std::string& path) {
    return "\"" + Backslashed(path) + "\"";
}

std::string RepoCase::LibraryFolder() const {
    return drive_.Drive() + "\\Talwick\\KDEnvUpdate\\";
}

std::string RepoCase::LibraryPath() const {
    return LibraryFolder() + "QXAppRepo.dll";
}

void RepoCase::Install(const char* dll) const {
    drive_.Folder().MakeFolder("Talwick\\KDEnvUpdate");
    // ASSERT_TRUE leaves only this function, which has to return void for it.
    ASSERT_TRUE(::CopyFileA(dll, LibraryPath().c_str(), FALSE)) << dll;
}

void RepoCase::WriteScript(const std::string& utf8) const {
    drive_.Folder().WriteFile("Talwick\\KDEnvUpdate\\script.txt", utf8);
}

std::vector<std::string> RepoCase::Probe(const std::string& operations) const {
    return ProbeLines(drive_.Run(Quoted(PROBE_EXE) + " " + operations));
}

std::vector<std::string> RepoCase::Calls() const {
    const std::string log = LibraryFolder() + "calls.log";
    if (!testsupport::FileExists(log)) return {};
    return Lines(testsupport::ReadFileBytes(log));
}

std::vector<std::string> ProbeWith(const std::string& operations,
                                   const std::vector<testsupport::EnvironmentSetting>& environment) {
    // No case drive is applied here; a caller that needs one puts it into environment.
    return ProbeLines(testsupport::RunProcess(Quoted(PROBE_EXE) + " " + operations, environment));
}

}  // namespace apprepotest
