// The types of ntdll's file information calls, NtQueryInformationFile and
// NtSetInformationFile: present on every Windows this library runs on, and
// the only way below Vista to ask or set some things of an open handle.
// The calls themselves are looked up at run time where they are used (ntdll
// is in every process).
#pragma once

#include <windows.h>

struct IoStatusBlock {
    union {
        LONG status;
        void* pointer;
    };
    ULONG_PTR information;
};

// (handle, status, information, its length in bytes, its class): an NTSTATUS,
// negative on failure.
using NtQueryInformationFileFunction = LONG(WINAPI*)(HANDLE, IoStatusBlock*, void*, ULONG, int);
using NtSetInformationFileFunction = LONG(WINAPI*)(HANDLE, IoStatusBlock*, void*, ULONG, int);
