# The Qt-free request handling of the remote server (reader, access check, routing, pages,
# pending record). Listed here once so that the fuzzer's clang build compiles the same files.
set(VELMORA_REMOTE_HTTP_CORE
    ${CMAKE_CURRENT_LIST_DIR}/access_guard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/equals_ignoring_ascii_case.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_request_reader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/origin_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pending_record.cpp
    ${CMAKE_CURRENT_LIST_DIR}/remote_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/remote_html.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scene_board.cpp
    ${CMAKE_CURRENT_LIST_DIR}/source_offer.cpp
)
# What they use of the platform library (velmora_remote links it instead).
set(VELMORA_REMOTE_HTTP_CORE_PLATFORM ${CMAKE_CURRENT_LIST_DIR}/../platform/json_string.cpp)
