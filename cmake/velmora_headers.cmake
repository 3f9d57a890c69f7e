# Include folders that follow the library graph. Sources include project headers as
# "<folder>/<header>.h"; instead of the project root, each library publishes a folder of its own
# in the build tree holding a link to just its headers, so a target reaches the headers of the
# libraries it links and no others (a wrong include fails to compile).

# Makes `root` a folder that holds a link to the calling CMakeLists.txt's folder, under its name.
function(velmora_link_folder root)
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
endfunction()

# Publishes the whole source folder of `target` (the calling CMakeLists.txt's folder).
function(velmora_publish_folder target)
    set(root ${CMAKE_BINARY_DIR}/include/${target})
    velmora_link_folder(${root})
    target_include_directories(${target} PUBLIC ${root})
endfunction()

# Publishes only the named headers of the calling folder, for a library that shares its folder.
function(velmora_publish_headers target)
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(root ${CMAKE_BINARY_DIR}/include/${target})
    file(MAKE_DIRECTORY ${root}/${folder})
    foreach(header IN LISTS ARGN)
        if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
            message(FATAL_ERROR "${target}: no header ${folder}/${header}")
        endif()
        file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${folder}/${header} SYMBOLIC)
    endforeach()
    target_include_directories(${target} PUBLIC ${root})
endfunction()
