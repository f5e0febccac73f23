# The patcher's mutation test, built from the patcher and box walker sources alone with
# AddressSanitizer so out-of-bounds reads and writes fail the run.
add_executable(test_export_pasp_asan
  ${CMAKE_CURRENT_LIST_DIR}/PaspPatcherFuzz.cc
  ${PROJECT_SOURCE_DIR}/src/export/PaspPatcher.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/media/Mp4Boxes.cpp)
target_include_directories(test_export_pasp_asan PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_compile_options(test_export_pasp_asan PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
  -fno-sanitize-recover=all)
target_link_options(test_export_pasp_asan PRIVATE -fsanitize=address,undefined)
target_link_libraries(test_export_pasp_asan PRIVATE GTest::gtest GTest::gtest_main)
gtest_discover_tests(test_export_pasp_asan
  DISCOVERY_MODE PRE_TEST
  PROPERTIES LABELS export ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1")
tessaly_add_sanitize_label(test_export_pasp_asan export)
