// A shared library in the window module's place that lacks its entry point.
extern "C" __attribute__((visibility("default"))) int PelorinSomethingElse() {
    return 0;
}
