# FTP jobs through the engine's driver beside the curl tool on the same server, with peak RSS,
# ceilings and cancel times. Run by hand:
#   build/<dir>/bench/bench_ftp_driver [MiB] [rounds] [--pyftpdlib]
add_executable(bench_ftp_driver ${CMAKE_CURRENT_LIST_DIR}/ftp_driver.cpp)
target_include_directories(bench_ftp_driver PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(bench_ftp_driver PRIVATE ${PALUM_WARNINGS})
target_link_libraries(bench_ftp_driver PRIVATE palum_engine Threads::Threads)
