// The client of the maker's application repository, QXAppRepo.dll. The
// library is found below the system drive, loaded once per process on first
// use and kept until this library is unloaded; its ten entry points are looked
// up by name. The three answers the prefetch pass needs (the product-ID list,
// a product's record, a product's extension value) come back as text: JSON
// for the first two, plain text for the third. No query raises for a missing
// library, a missing entry point or a failing call: each returns its empty
// result ("[]" for the ID list, empty text otherwise).
//
// The object may be used from several threads at once: creating it is
// serialised, and afterwards it is only read.
#pragma once

#include <windows.h>

#include <string>

#include "apprepo/QXAppRepoApi.h"
#include "rtl/Handles.h"

class TQXAppRepoMethods;

// Reads a product's extension values.
class TQXAppExt {
public:
    explicit TQXAppExt(TQXAppRepoMethods& owner) : owner_(owner) {}
    // The value of key for the product pid; empty when the repository cannot
    // answer.
    std::wstring GetExtValue(const std::wstring& pid, const std::wstring& key);

private:
    TQXAppRepoMethods& owner_;  // not owned
};

class TQXAppRepoMethods {
public:
    // The entry points in the order in which they are looked up and held.
    using EntryPoint = qxapprepo::EntryPoint;
    using enum qxapprepo::EntryPoint;
    static const char* EntryPointName(EntryPoint entry) { return qxapprepo::EntryPointName(entry); }

    // Reads SYSTEMDRIVE and loads and binds the library at
    // <SYSTEMDRIVE>\Talwick\KDEnvUpdate\QXAppRepo.dll; with SYSTEMDRIVE unset,
    // empty or relative nothing is loaded and the object is unavailable. Use
    // AppRepoMethods() for the process-wide object.
    TQXAppRepoMethods();
    ~TQXAppRepoMethods();
    TQXAppRepoMethods(const TQXAppRepoMethods&) = delete;
    TQXAppRepoMethods& operator=(const TQXAppRepoMethods&) = delete;

    // True once the library was loaded, even when some names were missing.
    bool IsAvailable() const { return loaded_; }
    // A JSON array of the product IDs as strings.
    std::wstring GetPIDList();
    // The product record of pid as JSON object text: "pid", "version",
    // "path", "name", "mainfile", "cmdline", "serverid", "serverflie",
    // "eventplan", all strings. Empty when the repository cannot answer.
    std::wstring GetAppRecord(const std::wstring& pid);
    // The extension reader of this object.
    TQXAppExt& AppExt() { return appExt_; }

    const std::wstring& LibraryFolder() const { return libraryFolder_; }
    const std::wstring& LibraryPath() const { return libraryPath_; }
    HMODULE LibraryHandle() const { return library_.Get(); }
    // The address found for an entry point; nullptr when it is not exported
    // or the library is not loaded.
    FARPROC EntryPointAddress(EntryPoint entry) const { return entryPoints_[entry]; }
    // The same as the function it is.
    template <EntryPoint entry>
    qxapprepo::FunctionOf<entry> EntryPointFunction() const {
        return qxapprepo::EntryAs<entry>(entryPoints_[entry]);
    }

    // Forgets the library without freeing it, for the unload of a process
    // that is ending: the system unmaps everything anyway, and the
    // repository library may already have been detached.
    void AbandonLibrary();

private:
    void Bind();

    bool loaded_ = false;
    UniqueModule library_;  // freed with the object, unless abandoned
    TQXAppExt appExt_{*this};
    FARPROC entryPoints_[kEntryPointCount] = {};
    std::wstring libraryFolder_;
    std::wstring libraryPath_;
};

// The process-wide object. The first call creates it, exactly once even when
// several threads make that first call together; every caller gets the same
// object. It never fails for a missing library: the object then reports
// itself unavailable.
TQXAppRepoMethods& AppRepoMethods();

// The unescaped value of the first "key=" in an info record, up to the next
// ";"; defaultValue when the record holds no "key=". The key is matched
// anywhere, so "Name" also finds the end of "DisplayName=".
std::string GetRepoField(const std::string& record, const std::string& key, const std::string& defaultValue);
// Every "&eq%" made "=", then every "&lim%" made ";".
std::string UnescapeRepoValue(const std::string& text);
// The JSON array of the IDs of a ";"-separated product-ID list; empty items
// are left out.
std::wstring PIDListJson(const std::wstring& list);
// The product record as GetAppRecord writes it, from the answers of the
// library. The six info members go through the ANSI code page.
std::wstring AppRecordJson(const std::wstring& pid, const std::wstring& version, const std::wstring& path,
                           const std::wstring& info);

namespace UQXAppRepoMeths {

// Frees the process-wide object, if it was created, and with it the library.
// processTerminating: the process is ending (the loader's reserved argument
// was set); the library is then left mapped instead of freed. A later
// AppRepoMethods() call creates a new object.
void Finalize(bool processTerminating);

}  // namespace UQXAppRepoMeths
