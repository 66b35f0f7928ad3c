# fxnn_run_support: PNG input and output, the facility's picture preparation and the face anchor
# decoding, shared by the fxnn-run tool and the network tests (included from both folders).
if(NOT TARGET fxnn_run_support)
  find_package(PNG REQUIRED)
  add_library(fxnn_run_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/png_io.cpp
    ${CMAKE_CURRENT_LIST_DIR}/feed.cpp
    ${CMAKE_CURRENT_LIST_DIR}/face_decode.cpp)
  target_include_directories(fxnn_run_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(fxnn_run_support PUBLIC PNG::PNG)
endif()
