// The JSON unit's start and end within the library's load and unload.
#include "json/JsonIntf.h"
#include "json/JsonPool.h"

void InitializeJsonUnit() {
    jsonpool::KeepSpareChunks();
}

void FinalizeJsonUnit() {
    jsonpool::ReleaseSpareChunks();
}

void TrimJsonMemory() noexcept {
    jsonpool::TrimSpareChunks();
}
