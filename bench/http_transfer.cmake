# HttpTransfer beside the curl tool on one palum-server: resumable upload, download, peak memory,
# ceilings and cancel time. Run by hand: build/<dir>/bench/bench_http_transfer [MiB] [rounds].
add_executable(bench_http_transfer ${CMAKE_CURRENT_LIST_DIR}/http_transfer.cpp)
target_include_directories(bench_http_transfer PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(bench_http_transfer PRIVATE ${PALUM_WARNINGS})
target_link_libraries(bench_http_transfer PRIVATE palum_engine Threads::Threads)
add_dependencies(bench_http_transfer palum-server)
target_compile_definitions(bench_http_transfer PRIVATE
  PALUM_SERVER_BIN="$<TARGET_FILE:palum-server>")
# One large file (5 GiB by default) through every kind of transfer beside the curl tool, with peak
# RSS and the time from a cut to the file's end. Run by hand as root in a network namespace:
#   build/<dir>/bench/bench_large [MiB] [kind...]
add_executable(bench_large ${CMAKE_CURRENT_LIST_DIR}/large_files.cpp)
target_include_directories(bench_large PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(bench_large PRIVATE ${PALUM_WARNINGS})
target_link_libraries(bench_large PRIVATE palum_engine Threads::Threads)
add_dependencies(bench_large palum-server)
target_compile_definitions(bench_large PRIVATE
  PALUM_SERVER_BIN="$<TARGET_FILE:palum-server>")
