#include "HostFixture.h"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "rtl/Handles.h"

namespace hosttest {

namespace {

std::string ConfigFilePath() {
    char windows[MAX_PATH] = {};
    ::GetWindowsDirectoryA(windows, MAX_PATH);
    // Keeps just the drive: C:\Windows gives C:\Talwick\Common\KDConfig.ini, outside the fixture
    // folder.
    return std::string(windows, 2) + "\\Talwick\\Common\\KDConfig.ini";
}

std::string NameOf(const std::string& path) {
    // Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is
    // returned.
    return path.substr(path.find_last_of('\\') + 1);
}

// The repository store is UTF-8; the fixture's texts are ASCII.
std::string StoreText(const std::vector<RepoProduct>& products) {
    std::string text;
    for (const RepoProduct& product : products) {
        text += "[" + product.pid + "]\r\nversion=1.0\r\npath=" + product.path +
                "\r\ninfo=Name=" + product.pid + "\r\n";
        // The key is left out unless hasSwitch is set, which keeps an empty switch value distinct
        // from no value.
        if (product.hasSwitch) text += "ext.DarirAraDadadu=" + product.switchValue + "\r\n";
    }
    return text;
}

}  // namespace

HostFixture::HostFixture() {
    SetUp();
}

HostFixture::HostFixture(const std::string& baseFolder) : root_(baseFolder) {
    SetUp();
}

void HostFixture::SetUp() {
    // Run and LogSoFar look for the log in bin\Log, beside this copy.
    dll_ = root_.MakeFolder("bin") + "RAVuzEziZudevu.dll";
    // Copying comes first: a throw here skips the destructor, and nothing outside the fixture
    // folder has changed yet.
    if (!::CopyFileA(PREFETCH_DLL_PATH, dll_.c_str(), FALSE))
        throw std::runtime_error("cannot copy " PREFETCH_DLL_PATH);
    // The old content must be saved before the write below replaces it.
    hadConfig_ = testsupport::FileExists(ConfigFilePath());
    if (hadConfig_) savedConfig_ = testsupport::ReadFileBytes(ConfigFilePath());
    char windows[MAX_PATH] = {};
    ::GetWindowsDirectoryA(windows, MAX_PATH);
    const std::string drive(windows, 2);
    ::CreateDirectoryA((drive + "\\Talwick").c_str(), nullptr);
    ::CreateDirectoryA((drive + "\\Talwick\\Common").c_str(), nullptr);
    testsupport::WriteFileBytes(ConfigFilePath(), "[system]\r\ndebugswitch=1\r\n");

    // Inherited by the host, which makes it its SYSTEMDRIVE (Wine would
    // replace an inherited SYSTEMDRIVE).
    ::SetEnvironmentVariableA("PREFETCH_TEST_SYSTEMDRIVE", SystemDrive().c_str());
}

HostFixture::~HostFixture() {
    // A file that was not there before is deleted, not left behind empty.
    if (hadConfig_)
        testsupport::WriteFileBytes(ConfigFilePath(), savedConfig_);
    else
        ::DeleteFileA(ConfigFilePath().c_str());
    ::SetEnvironmentVariableA("PREFETCH_TEST_SYSTEMDRIVE", nullptr);
}

std::string HostFixture::SystemDrive() const {
    return Root().substr(0, Root().size() - 1);
}

void HostFixture::InstallRepository(const std::vector<RepoProduct>& products) {
    const std::string folder = root_.MakeFolder("Talwick/KDEnvUpdate");
    // Both installers write the same QXAppRepo.dll and overwrite an earlier one, so the later call
    // decides which library is in place.
    if (!::CopyFileA(PREFETCH_REPO_DLL_PATH, (folder + "QXAppRepo.dll").c_str(), FALSE))
        throw std::runtime_error("cannot copy " PREFETCH_REPO_DLL_PATH);
    root_.WriteFile("Talwick/KDEnvUpdate/QXAppRepo.store", StoreText(products));
}

void HostFixture::InstallScriptedRepository(const std::string& script) {
    const std::string folder = root_.MakeFolder("Talwick/KDEnvUpdate");
    if (!::CopyFileA(PREFETCH_SCRIPTED_REPO_DLL_PATH, (folder + "QXAppRepo.dll").c_str(), FALSE))
        throw std::runtime_error("cannot copy " PREFETCH_SCRIPTED_REPO_DLL_PATH);
    root_.WriteFile("Talwick/KDEnvUpdate/script.txt", script);
}

void HostFixture::WriteKeeperList(const std::string& json) {
    WriteKeeperListBytes(json);
}

void HostFixture::WriteKeeperListBytes(const std::string& bytes) {
    root_.WriteFile("Talwick/KDEnvUpdate/QXbgupKeeper.cfg", bytes);
}

std::string HostFixture::MakeProduct(const std::string& relative) {
    const std::string folder = root_.MakeFolder(relative);
    // "a/Prod" gives "Prod"; a path without a separator is its own name.
    std::string name = relative.substr(relative.find_last_of("/\\") + 1);
    root_.WriteFile(relative + "/" + name + ".bin", "data of " + name);
    root_.WriteFile(relative + "/QXPrefetch/list.spf", "%BINHOME%\\" + name + ".bin\r\n");
    return folder;
}

std::string HostFixture::WriteFile(const std::string& relative, const std::string& bytes) const {
    return root_.WriteFile(relative, bytes);
}

std::string HostFixture::LogSoFar() const {
    const std::string logFolder = Root() + "bin\\Log\\";
    WIN32_FIND_DATAA entry{};
    HANDLE find = ::FindFirstFileA((logFolder + "*.log").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return std::string();
    ::FindClose(find);
    // The host may still have the log open for writing; without FILE_SHARE_WRITE this open would
    // then fail.
    HANDLE file = ::CreateFileA((logFolder + entry.cFileName).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    // Empty text also stands for a log that cannot be opened yet, so a polling caller can just ask
    // again.
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string text;
    char chunk[65536];
    DWORD read = 0;
    while (::ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0) text.append(chunk, read);
    ::CloseHandle(file);
    return text;
}

HostRun HostFixture::Run(const std::vector<std::string>& steps, unsigned long timeoutMs) const {
    const std::string logFolder = Root() + "bin\\Log\\";
    testsupport::RemoveTree(logFolder);
    const bool fullPath = hostProgram_.size() > 1 && hostProgram_[1] == ':';
    std::string command =
        "\"" + (fullPath ? std::string() : testsupport::ExecutableFolder()) + hostProgram_ + "\"";
    if (!preload_.empty()) command += " --preload \"" + preload_ + "\"";
    command += " \"" + (hostDll_.empty() ? dll_ : hostDll_) + "\"";
    for (const std::string& step : steps) command += " \"" + step + "\"";
    const testsupport::ProcessResult result = testsupport::RunProcess(command, timeoutMs);

    HostRun run;
    run.exitCode = result.exitCode;
    for (const std::string& line : testsupport::SplitCrLfLines(result.out)) run.steps.push_back(line);
    // The host is the only process that loads this copy of the DLL: its log
    // is the one file in the folder.
    WIN32_FIND_DATAA entry{};
    HANDLE find = ::FindFirstFileA((logFolder + "*.log").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return run;
    ::FindClose(find);
    const std::string text = testsupport::ReadFileBytes(logFolder + entry.cFileName);
    for (const std::string& line : testsupport::SplitCrLfLines(text)) {
        run.lines.push_back(line);
        const std::size_t head = line.find("]  ");
        run.messages.push_back(head == std::string::npos ? line : line.substr(head + 3));
    }
    return run;
}

// Keeps log order and repeats, since tests compare the whole vector. rfind with position 0 matches
// only at the start of a message.
std::vector<std::string> FilesRead(const HostRun& run) {
    const std::string head = "PreReadImage ReadFile: ";
    std::vector<std::string> names;
    for (const std::string& message : run.messages)
        if (message.rfind(head, 0) == 0) names.push_back(NameOf(message.substr(head.size())));
    return names;
}

// Counts exact matches only; a message with more text after it needs HasMessagePrefix.
int CountMessages(const HostRun& run, const std::string& message) {
    int count = 0;
    for (const std::string& each : run.messages) count += each == message ? 1 : 0;
    return count;
}

bool HasMessagePrefix(const HostRun& run, const std::string& prefix) {
    for (const std::string& each : run.messages)
        if (each.rfind(prefix, 0) == 0) return true;
    return false;
}

// Doubles backslashes and nothing else, so C:\a becomes C:\\a; a quote or control character would
// pass through unescaped.
std::string JsonText(const std::string& path) {
    std::string escaped;
    for (char c : path) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Only exe is escaped; productId goes in as it stands.
std::string KeeperItem(const std::string& productId, const std::string& exe) {
    return "{\"productID\":\"" + productId + "\",\"exe\":\"" + JsonText(exe) + "\"}";
}

void WriteSparseFile(const std::string& path, long long size) {
    const UniqueFileHandle file(
        ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) throw std::runtime_error("cannot create " + path);
    LARGE_INTEGER end{};
    end.QuadPart = size;
    // SetEndOfFile makes the file end at the current pointer, so moving the pointer first sets the
    // length without writing data.
    if (!::SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN) || !::SetEndOfFile(file.Get()))
        throw std::runtime_error("cannot extend " + path);
}

long StepMs(const HostRun& run, const std::string& step, int occurrence) {
    for (const std::string& line : run.steps) {
        if (line.rfind(step + " ms=", 0) != 0) continue;
        if (occurrence-- == 0) return std::atol(line.c_str() + step.size() + 4);
    }
    return -1;
}

std::vector<std::string> StepValues(const HostRun& run, const std::string& head) {
    std::vector<std::string> values;
    for (const std::string& line : run.steps)
        if (line.rfind(head + " ", 0) == 0) values.push_back(line.substr(head.size() + 1));
    return values;
}

}  // namespace hosttest
