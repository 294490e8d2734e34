# fuzz_replay: the fuzz harnesses' entry points, without libFuzzer, over every file of their
# corpus (seeds and fixed findings), in every normal and sanitizer test run.
set(fuzz_sources ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/replay_test.cpp)
foreach(h codec matrix markup prefill)
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${h}_fuzz.cpp)
  set_source_files_properties(${src} PROPERTIES COMPILE_DEFINITIONS LLVMFuzzerTestOneInput=BrikalFuzz_${h})
  list(APPEND fuzz_sources ${src})
endforeach()
brikal_test(fuzz_replay ${fuzz_sources} LIBS brikal_client brikal_wire brikal_widgets)
