# Draws the includes of src/ and fails on an arrow that runs the wrong way.
# cmake -DSOURCE_DIR=<src> -DQT_CORE_DIR=<QtCore headers> -P check-layers.cmake
#
# A room may include itself and the rooms listed for it; the rooms of Qt Core
# only (qt_core_only) include no other Qt module.

set(allowed_text "")
set(allowed_platform/files "")
set(allowed_browsers "platform/files")
set(allowed_platform "browsers;text;platform/files")
# The message boxes' interface is a header alone: the settings file says through
# it that it cannot be kept, without linking the platform.
set(allowed_settings "text;platform/files;platform/MessageBoxes.h")
set(allowed_changes "text;platform/files")
set(allowed_widgets "platform;browsers;text;platform/files")
set(allowed_widgets/webengine "platform")
set(allowed_siteregister "widgets;platform;browsers;text;platform/files")
set(allowed_patrol "siteregister;changes;widgets;platform;browsers;text;platform/files")
set(allowed_results
    "patrol;siteregister;changes;settings;widgets;platform;browsers;text;platform/files")
set(allowed_sitedialog
    "patrol;siteregister;changes;settings;widgets;platform;browsers;text;platform/files")
set(allowed_stoptool "settings;widgets;platform;browsers;text;platform/files")
set(allowed_main "sitedialog;results;patrol;siteregister;changes;settings;widgets;platform;browsers"
                 "text;platform/files")
set(qt_core_only "text;browsers;platform/files;settings;changes")

set(rooms text browsers platform/files platform settings changes widgets/webengine widgets
          siteregister patrol results sitedialog stoptool main)

# The room of a path inside src/: the longest room that begins it.
function(room_of path out)
    set(found "")
    foreach(room ${rooms})
        string(LENGTH "${room}/" length)
        string(SUBSTRING "${path}" 0 ${length} head)
        if(head STREQUAL "${room}/")
            string(LENGTH "${found}" best)
            string(LENGTH "${room}" this)
            if(this GREATER best)
                set(found "${room}")
            endif()
        endif()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(failures 0)
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
foreach(source ${sources})
    room_of("${source}" room)
    if(room STREQUAL "")
        message(SEND_ERROR "${source}: in no room of the house")
        math(EXPR failures "${failures} + 1")
        continue()
    endif()
    file(STRINGS "${SOURCE_DIR}/${source}" lines REGEX "^#include ")
    foreach(line ${lines})
        if(line MATCHES "^#include \"([^\"]+)\"")
            set(included "${CMAKE_MATCH_1}")
            if(NOT included MATCHES "/")
                continue()  # beside the file, in its own room
            endif()
            room_of("${included}" target)
            if(target STREQUAL room)
                continue()
            endif()
            list(FIND allowed_${room} "${target}" byRoom)
            list(FIND allowed_${room} "${included}" byFile)
            if(byRoom EQUAL -1 AND byFile EQUAL -1)
                message(SEND_ERROR "${source}: ${room}/ may not include ${included}")
                math(EXPR failures "${failures} + 1")
            endif()
        elseif(line MATCHES "^#include <(Q[A-Za-z]+)>")
            list(FIND qt_core_only "${room}" coreOnly)
            if(NOT coreOnly EQUAL -1 AND NOT EXISTS "${QT_CORE_DIR}/${CMAKE_MATCH_1}")
                message(SEND_ERROR "${source}: ${room}/ uses Qt Core only, not <${CMAKE_MATCH_1}>")
                math(EXPR failures "${failures} + 1")
            endif()
        endif()
    endforeach()
endforeach()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} include(s) run against the layers (HACKING.md)")
endif()
message(STATUS "Every include runs the way the layers allow")
