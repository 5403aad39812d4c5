// A library loaded like the product library (the same loader notifications,
// so the same unit start and end) that reads one JSON document on request:
// the host of the load-and-unload rounds calls it once per round.
#include <windows.h>

#include "json/JsonIntf.h"

// The item count of the array in fileName, or -1 when it cannot be read.
extern "C" int __stdcall ReadJsonDocument(const wchar_t* fileName) {
    try {
        auto array = LoadJsonArrayFromFile(fileName);
        int strings = 0;
        for (int i = 0; i < array->Count(); ++i) strings += !array->GetObject(i)->GetString(L"name").empty();
        return strings;
    } catch (...) {
        return -1;
    }
}
