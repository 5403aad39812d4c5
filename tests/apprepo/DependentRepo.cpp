// A repository library that imports a library of its own, RepoHelper.dll, for
// the tests of where the system may look for a repository library's imports.
// Its ID list is the one product the helper that was bound names.
#include <windows.h>

#include <cwchar>
#include <type_traits>

#include "apprepo/QXAppRepoApi.h"

extern "C" __declspec(dllimport) const wchar_t* RepoHelperName();

extern "C" int __stdcall GetAppRepoPIDList(wchar_t** list) {
    if (!list || !*list) return 1;
    std::wcscpy(*list, RepoHelperName());
    return 0;
}

static_assert(std::is_same_v<decltype(&GetAppRepoPIDList), qxapprepo::ListFunction>);
