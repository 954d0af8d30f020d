# Kernel files compiled alone even when QV_UNITY_KERNEL batches a room's
# files (and test files when QV_UNITY_TESTS batches a test binary's, and
# fuzz targets in the fuzz replay's batches): each defines file-local names
# (registration nodes, option parsers, helpers in unnamed namespaces) that
# another file of its room defines too.
# A new file that collides with a batch neighbour goes here, or gives its
# local names a name of its own.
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
