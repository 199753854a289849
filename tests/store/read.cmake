larkpost_test(store_read_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/read_lists_test.cpp ${CMAKE_CURRENT_LIST_DIR}/read_search_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/read_contacts_test.cpp ${CMAKE_CURRENT_LIST_DIR}/read_detail_test.cpp
  LIBS larkpost_store_read larkpost_commands)
target_include_directories(store_read_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/lib)
