// The identities of the files a pass has read.
#include "prereader/FilesRead.h"

namespace prereader {

bool FilesRead::AddFirstTime(HANDLE file) {
    // Present on every Windows this library runs on, unlike the 128-bit
    // identities of newer systems; a 64-bit index is unique per volume on
    // the file systems a product is installed on.
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file, &information)) return true;
    const std::uint64_t index =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return identities_.emplace(information.dwVolumeSerialNumber, index).second;
}

}  // namespace prereader
