// A program without an import table, as a packed one is before it unpacks
// itself: learn cannot add the recorder to its imports and loads it after
// the process's start-up instead. It does nothing and exits with 0.
extern "C" unsigned long __stdcall LearnBareStart(void*) {
    return 0;
}
