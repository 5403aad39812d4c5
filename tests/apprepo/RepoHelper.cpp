// The library that DependentRepo imports, built twice under one file name: a
// copy beside the repository library and a planted copy elsewhere (the
// host's current folder, PATH) tell by their answer which one was bound.
#include <windows.h>

extern "C" const wchar_t* RepoHelperName() {
    return REPO_HELPER_NAME;
}
