// The identities of the files a pass has read.
#include "prereader/FilesRead.h"

#include "rtl/NtFileCalls.h"
#include "rtl/SystemLibrary.h"

namespace prereader {

namespace {

// NtQueryInformationFile and the two answers asked of it; present on every
// Windows this library runs on. Each is one cheap question under Wine too,
// where the 128-bit FileIdInformation asks the volume as
// GetFileInformationByHandle does, and FileNetworkOpenInformation, which
// would give the times and the size at once, asks the server for the name.
constexpr int kFileBasicInformation = 4;
constexpr int kFileInternalInformation = 6;

struct BasicInformation {
    LARGE_INTEGER creationTime;
    LARGE_INTEGER lastAccessTime;
    LARGE_INTEGER lastWriteTime;
    LARGE_INTEGER changeTime;
    ULONG fileAttributes;
};
struct InternalInformation {
    LARGE_INTEGER indexNumber;
};

constinit SystemLibrary NtdllLibrary{"ntdll.dll"};
constinit SystemProc<NtQueryInformationFileFunction> QueryInformationFile{
    NtdllLibrary, "NtQueryInformationFile", static_cast<LONG>(0xC0000002)};  // STATUS_NOT_IMPLEMENTED

template <typename Answer>
bool Ask(HANDLE file, Answer& answer, int informationClass) {
    IoStatusBlock status{};
    return QueryInformationFile(file, &status, &answer, sizeof answer, informationClass) >= 0;
}

}  // namespace

std::optional<FileIdentity> IdentityOf(HANDLE file) {
    InternalInformation internal{};
    BasicInformation basic{};
    if (!Ask(file, internal, kFileInternalInformation) || !Ask(file, basic, kFileBasicInformation))
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(internal.indexNumber.QuadPart),
                        basic.creationTime.QuadPart, basic.lastWriteTime.QuadPart};
}

bool FilesRead::AddFirstTime(HANDLE file) {
    return AddFirstTime(IdentityOf(file));
}

bool FilesRead::AddFirstTime(const std::optional<FileIdentity>& identity) {
    if (!identity) return true;
    return identities_.insert(*identity).second;
}

}  // namespace prereader
