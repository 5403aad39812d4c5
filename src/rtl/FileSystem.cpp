#include "rtl/FileSystem.h"

#include <windows.h>

bool FileExists(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so without the first
    // test a missing path would count as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string WindowsDrive() {
    char folder[101] = {};
    const UINT length = ::GetWindowsDirectoryA(folder, sizeof folder);
    // When the buffer is too small the call returns the size it needs, so such a length means
    // folder holds no usable path.
    if (length == 0 || length >= sizeof folder) return std::string();
    const std::string path = folder;
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return std::string();
}

std::string SystemDriveVariable() {
    const DWORD size = ::GetEnvironmentVariableA("SYSTEMDRIVE", nullptr, 0);
    if (size == 0) return std::string();
    std::string value(size, '\0');
    const DWORD length = ::GetEnvironmentVariableA("SYSTEMDRIVE", value.data(), size);
    // The first call counts the NUL and the second does not: "C:" gives 3, then 2. A value that
    // grew in between returns at least size and yields an empty string.
    value.resize(length < size ? length : 0);
    return value;
}

bool IsUsableSystemDrive(const std::string& value) {
    if (value.rfind("\\\\", 0) == 0) return value.size() > 2;
    const bool letter = value.size() >= 2 && value[1] == ':' &&
                        ((value[0] >= 'A' && value[0] <= 'Z') || (value[0] >= 'a' && value[0] <= 'z'));
    return letter && (value.size() == 2 || value[2] == '\\');
}

namespace {

// The drive letter of "X:\...", upper case; 0 for any other path.
char DriveLetterOf(const std::string& path) {
    // The backslash is required because "C:name" is relative to the current folder of that drive.
    if (path.size() < 3 || path[1] != ':' || path[2] != '\\') return 0;
    const char letter = path[0];
    if (letter >= 'a' && letter <= 'z') return static_cast<char>(letter - 'a' + 'A');
    return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

bool IsFixedDrive(char letter) {
    // Asking for the drive type touches no medium, so an empty CD drive
    // answers without a prompt.
    const char root[] = {letter, ':', '\\', '\0'};
    const UINT type = ::GetDriveTypeA(root);
    return type == DRIVE_FIXED || type == DRIVE_RAMDISK;
}

}  // namespace

bool IsLocalFixedDrivePath(const std::string& path) {
    const char letter = DriveLetterOf(path);
    return letter != 0 && IsFixedDrive(letter);
}

bool LocalFixedDriveTest::operator()(const std::string& path) {
    const char letter = DriveLetterOf(path);
    if (letter == 0) return false;
    // DriveLetterOf returns only 'A' to 'Z' or 0, so after the test above the index stays in
    // 0..25.
    signed char& known = known_[letter - 'A'];
    if (known == 0) known = IsFixedDrive(letter) ? 1 : -1;
    return known > 0;
}
