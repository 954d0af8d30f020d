# Files compiled alone even when QV_UNITY_KERNEL batches a room's files
# (QV_UNITY_TESTS a test binary's, and the fuzz replay its targets): each
# defines file-local names (helpers in unnamed namespaces, registration
# nodes) that another file of its batch defines too. A new file whose local
# names meet a batch neighbour's gives them names of its own (kernel files:
# the method's name in its registration node and kRegistered, a prefix on a
# helper; test files and fuzz targets: a namespace named after the file)
# rather than coming here: a file alone parses its headers again (a third of
# a kernel file's compile time).
set(QV_UNITY_SKIP
kernel/dast/base/dast_detector_test.cpp
kernel/dast/base/dast_end_to_end_test.cpp
kernel/dast/base/dast_field_recall_test.cpp
kernel/dast/base/dast_field_recall_words_test.cpp
kernel/dast/base/dast_info_map_table_test.cpp
kernel/dast/base/dast_info_map_test.cpp
kernel/dast/base/dast_instant_field_extension_test.cpp
kernel/tera/edit/segment_kernels.cpp
)
