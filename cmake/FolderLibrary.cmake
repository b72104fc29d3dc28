# One library per folder, each with its own list of sources. A library sees only its own folder and
# the folders of the libraries it links (through a folder of links in the build tree), so an include
# against the layering fails to build.
set(LUMABO_INCLUDE_ROOTS ${PROJECT_BINARY_DIR}/include-roots)
function(lumabo_folder_library name folder)
    cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "SOURCES;LINKS;PRIVATE_LINKS")
    list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    add_library(${name} STATIC ${ARG_SOURCES})
    set(root ${LUMABO_INCLUDE_ROOTS}/${name})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
    target_include_directories(${name} PUBLIC ${root})
    target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
    lumabo_warnings(${name})
    lumabo_string_safety(${name})
    # A batch of the folder's files is compiled as one unit, so helpers in a file's anonymous namespace
    # need names no other file of the folder uses. GCC then takes each included file's anonymous types
    # for a header's leaking into the others; they are the file's own.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${LUMABO_UNITY_BATCH})
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
endfunction()
