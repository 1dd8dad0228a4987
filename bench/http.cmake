# HTTP benchmark (run by hand): posts a 1 GiB file through the library in 8192-byte steps
# and with the curl tool to the same local server in interleaved rounds, printing the median
# ratio and peak memory: build/<dir>/bench/bench_http_post [MiB] [rounds].
add_executable(bench_http_post ${CMAKE_CURRENT_LIST_DIR}/http_post.cpp)
target_include_directories(bench_http_post PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(bench_http_post PRIVATE ${PALUM_WARNINGS})
target_link_libraries(bench_http_post PRIVATE palum_httpclient Threads::Threads)
