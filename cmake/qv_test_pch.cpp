// The target of the test binaries' precompiled header (CMakeLists.txt,
// qv_test_pch with QV_PCH) compiles this file beside the header.
