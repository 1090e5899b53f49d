# The bench program of the updater's HTTP client: natively (beside curl), and
# built with MinGW-w64 for Wine (beside qx_winhttp_download, Windows' own
# client, which exists only as this yardstick and is no part of update.exe).
if(NOT TARGET qx_http_bench)
  add_executable(qx_http_bench ${CMAKE_CURRENT_LIST_DIR}/http_bench.cpp)
  target_link_libraries(qx_http_bench PRIVATE qx_server)
endif()
if(WIN32 AND NOT TARGET qx_winhttp_download)
  add_executable(qx_winhttp_download ${CMAKE_CURRENT_LIST_DIR}/winhttp_download.cpp)
  target_link_options(qx_winhttp_download PRIVATE -municode)
  target_link_libraries(qx_winhttp_download PRIVATE winhttp)
endif()
