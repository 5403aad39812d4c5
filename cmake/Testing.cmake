# GoogleTest built from Debian's sources with the cross toolchain, and the
# helpers that register test executables with ctest under Wine.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest's own sources are not ours to keep warning-free.
foreach(target gtest gtest_main)
    target_compile_options(${target} PRIVATE -w)
endforeach()
include(GoogleTest)

# prefetch_add_test(NAME SOURCES ... LIBS ... [WINXP] [RESOURCE_LOCK lock ...])
#   One GoogleTest executable; each of its tests becomes a ctest case run
#   under Wine. WINXP makes Wine report Windows XP to this executable.
#   RESOURCE_LOCK keeps its cases from running at the same time as other
#   cases holding the same lock (for example the machine-wide configuration
#   file in the Wine prefix).
function(prefetch_add_test name)
    cmake_parse_arguments(ARG "WINXP" "" "SOURCES;LIBS;RESOURCE_LOCK" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} testsupport GTest::gtest_main)
    add_dependencies(${name} wineprefix_placeholder)
    if(ARG_WINXP)
        set_property(GLOBAL APPEND PROPERTY PREFETCH_WINXP_EXECUTABLES ${name}.exe)
    endif()
    set(properties FIXTURES_REQUIRED wine TIMEOUT 300)
    if(ARG_RESOURCE_LOCK)
        list(APPEND properties RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 120
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES ${properties})
endfunction()

# Tests and test fixtures depend on this until the real prefix target exists.
add_custom_target(wineprefix_placeholder)

# Creates (once) the hermetic Wine prefix; called at the end of the top-level
# list, when every WINXP executable is known. Every run starts one persistent
# wineserver in its first case and stops it in its last (scripts/wine/wineserver.sh).
function(prefetch_finish_wine_prefix)
    get_property(winxp GLOBAL PROPERTY PREFETCH_WINXP_EXECUTABLES)
    add_custom_target(wineprefix ALL
        COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine/wine-prefix.sh ${PREFETCH_WINE_PREFIX} ${winxp}
        COMMENT "Preparing the Wine prefix"
        VERBATIM)
    add_dependencies(wineprefix_placeholder wineprefix)
    add_test(NAME wineserver_start
        COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine/wineserver.sh start ${PREFETCH_WINE_PREFIX})
    set_tests_properties(wineserver_start PROPERTIES FIXTURES_SETUP wine)
    add_test(NAME wineserver_stop
        COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine/wineserver.sh stop ${PREFETCH_WINE_PREFIX})
    set_tests_properties(wineserver_stop PROPERTIES FIXTURES_CLEANUP wine)
endfunction()
