# The mail store's reading side: the shared summary query, lists, folders, threads, local search,
# contacts and the message detail, with the commands that serve them.
add_library(larkpost_store_read STATIC
  ${CMAKE_CURRENT_LIST_DIR}/summaries.cpp ${CMAKE_CURRENT_LIST_DIR}/folders.cpp ${CMAKE_CURRENT_LIST_DIR}/threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/search.cpp ${CMAKE_CURRENT_LIST_DIR}/contacts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_detail.cpp ${CMAKE_CURRENT_LIST_DIR}/read_commands.cpp)
target_include_directories(larkpost_store_read PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(larkpost_store_read PUBLIC larkpost_app larkpost_ipc larkpost_accounts)
larkpost_warnings(larkpost_store_read)
