// The target of the test binaries' precompiled header (CMakeLists.txt,
// QV_PCH_TESTS) compiles this file beside the header.
