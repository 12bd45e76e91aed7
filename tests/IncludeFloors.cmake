# The floors read from the includes: nothing under Keyloft/model/ includes a header of the views'
# folders (panes/, sheets/, shell/, matrix/), and nothing under KeyloftKit/ includes one of
# Keyloft/. Headers are included by their bare names, so an include is forbidden when the name it
# ends in is a header of a forbidden folder and of no allowed one.
#
#   cmake -DKEYLOFT_SOURCE_DIR=<repository> -P IncludeFloors.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT KEYLOFT_SOURCE_DIR)
    message(FATAL_ERROR "KEYLOFT_SOURCE_DIR is not set")
endif()
set(root ${KEYLOFT_SOURCE_DIR})

# The header names found directly in these folders (relative to the root).
function(header_names out)
    set(names)
    foreach(folder ${ARGN})
        file(GLOB headers ${root}/${folder}/*.h)
        foreach(header ${headers})
            get_filename_component(name ${header} NAME)
            list(APPEND names ${name})
        endforeach()
    endforeach()
    set(${out} ${names} PARENT_SCOPE)
endfunction()

set(failures)
# check(<floor> <its folders> FORBIDDEN <folders it may not include>)
function(check floor)
    cmake_parse_arguments(arg "" "" "FOLDERS;FORBIDDEN" ${ARGN})
    header_names(own ${arg_FOLDERS})
    header_names(forbidden ${arg_FORBIDDEN})
    set(sources)
    foreach(folder ${arg_FOLDERS})
        file(GLOB_RECURSE found ${root}/${folder}/*.h ${root}/${folder}/*.cpp)
        list(APPEND sources ${found})
    endforeach()
    foreach(source ${sources})
        file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
        foreach(line ${includes})
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*$" "\\1" included "${line}")
            get_filename_component(name "${included}" NAME)
            list(FIND forbidden "${name}" bad)
            list(FIND own "${name}" mine)
            if(bad GREATER -1 AND mine EQUAL -1)
                file(RELATIVE_PATH shown ${root} ${source})
                list(APPEND failures "${floor}: ${shown} includes ${included}")
            endif()
        endforeach()
    endforeach()
    set(failures ${failures} PARENT_SCOPE)
endfunction()

check("The model" FOLDERS Keyloft/model
      FORBIDDEN Keyloft/panes Keyloft/sheets Keyloft/shell Keyloft/matrix)
check("The engine" FOLDERS KeyloftKit/config KeyloftKit/keys KeyloftKit/system
      FORBIDDEN Keyloft/model Keyloft/panes Keyloft/sheets Keyloft/shell Keyloft/matrix Keyloft)

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "Includes against the floors (ARCHITECTURE.md):\n  ${text}")
endif()
message(STATUS "The floors hold: no include goes up.")
