# FTP throughput of FtpSession, with and without a ceiling, beside the curl tool on the same
# pyftpdlib server and file. Run by hand: build/<dir>/bench/bench_ftp [MiB] [B/ms] [rounds].
add_executable(bench_ftp ${CMAKE_CURRENT_LIST_DIR}/ftp_throughput.cpp)
target_include_directories(bench_ftp PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(bench_ftp PRIVATE ${PALUM_WARNINGS})
target_link_libraries(bench_ftp PRIVATE palum_engine Threads::Threads)
