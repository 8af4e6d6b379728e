// A stand-in for the Quick Sync dispatcher library: the entry points the loader binds, and a mark
// that tells the test this file, not a system library, was opened.
extern "C" {
__attribute__((visibility("default"))) int MFXInit() {
  return -1;
}
__attribute__((visibility("default"))) int MFXClose() {
  return 0;
}
__attribute__((visibility("default"))) int MFXQueryVersion() {
  return -1;
}
__attribute__((visibility("default"))) int PlumeriaFakeDispatcherMark() {
  return 0x4D4658;
}
}
