// A shared library that loads fine but is no component: it has none of the four exports.
extern "C" __attribute__((visibility("default"))) int PalumTestNotAComponent() { return 42; }
