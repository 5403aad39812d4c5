// A host process for the image path: hands each file named on its command
// line to PreReadImage in turn, as a prefetch list does, and prints one line
// per file as soon as the call has returned ("touched PATH" or "refused
// PATH"). Registered with Wine as running on Windows XP, so that every call
// maps the image; a fault while mapping or touching one file ends the
// process there, which its exit code and the missing lines show.
#include <cstdio>
#include <string>

#include "prereader/DarirAraDadadu.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const bool touched = PreReadImage(argv[i], 0, 1048576);
        std::printf("%s %s\n", touched ? "touched" : "refused", argv[i]);
        std::fflush(stdout);
    }
    return 0;
}
