# Kernel files compiled alone even when QV_UNITY_KERNEL batches a room's
# files (and test files when QV_UNITY_TESTS batches a test binary's, and
# fuzz targets in the fuzz replay's batches): each defines file-local names
# (registration nodes, option parsers, helpers in unnamed namespaces) that
# another file of its room defines too.
# A new file that collides with a batch neighbour goes here, or gives its
# local names a name of its own.
set(QV_UNITY_SKIP
kernel/ace/container/id_map.cpp
kernel/ace/core/util.cpp
kernel/ace/instant/file_map_mem.cpp
kernel/ace/instant/inst_multi_info.cpp
kernel/damo/source/json_structure.cpp
kernel/damo/source/xml_input.cpp
kernel/dare/session/dare_flex_config.cpp
kernel/dare/session/dare_session_field.cpp
kernel/dast/base/dast_base_access.cpp
kernel/dast/base/dast_base_io.cpp
kernel/dast/base/dast_detector_test.cpp
kernel/dast/base/dast_end_to_end_test.cpp
kernel/dast/base/dast_field_recall_test.cpp
kernel/dast/base/dast_field_recall_words_test.cpp
kernel/dast/base/dast_info_map_table_test.cpp
kernel/dast/base/dast_info_map_test.cpp
kernel/dast/base/dast_instant_field_extension_test.cpp
kernel/dast/build/dast_multi_table.cpp
kernel/dast/base/dast_detector.cpp
kernel/dast/method/dast_info_map.cpp
kernel/dime/edit/number_recall_options.cpp
kernel/dime/flags/flags_recall_options.cpp
kernel/dime/geo/geo_method.cpp
kernel/dime/number/double_method.cpp
kernel/dime/number/number_method.cpp
kernel/dime/number/uuid_method.cpp
kernel/dime/strategy/support_strategy.cpp
kernel/dime/strategy/switch_recall_options.cpp
kernel/dime/strategy/switch_strategy.cpp
kernel/dime/strategy/vote_strategy.cpp
kernel/dime/words/postcode_method.cpp
kernel/dime/words/words_method.cpp
kernel/tera/compare/word_mark.cpp
kernel/tera/edit/segment_kernels.cpp
kernel/tera/transform/translit.cpp
kernel/dare/session/dare_session_config.cpp
kernel/dast/base/dast_field_recall.cpp
kernel/dime/geo/quadtree_extension.cpp
kernel/dime/geo/quadtree_method.cpp
fuzz/stored_ace.cpp
fuzz/stored_base.cpp
fuzz/stored_words.cpp
fuzz/languages.cpp
fuzz/stored_street.cpp
fuzz/stored_fulltext.cpp
fuzz/method_ext.cpp
fuzz/stored_access.cpp
)
