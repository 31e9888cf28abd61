# Checks a Windows DLL with objdump -p: it imports only system DLLs and
# exports exactly the names in EXPORTS (comma-separated).
#   cmake -DOBJDUMP=... -DDLL=... -DEXPORTS=Encoder,Decoder -P CheckWindowsDll.cmake
# System DLLs: those every Windows has; the mingw runtime (libgcc, libstdc++,
# winpthreads) must be linked in, never imported.
cmake_minimum_required(VERSION 3.25)
set(system_dlls kernel32.dll msvcrt.dll user32.dll advapi32.dll bcrypt.dll shell32.dll ntdll.dll
    ucrtbase.dll)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(line ${imports})
    string(REGEX REPLACE "DLL Name: " "" name "${line}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" lower)
    if(NOT lower IN_LIST system_dlls AND NOT lower MATCHES "^api-ms-win-")
        message(FATAL_ERROR "${DLL} imports ${name}, which is not a system DLL: link it in statically")
    endif()
endforeach()

# The export table's name lines: "\t[   0] Decoder".
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(.*)" table "${dump}")
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" entries "${CMAKE_MATCH_1}")
set(exported)
foreach(entry ${entries})
    string(REGEX REPLACE "\t\\[ *[0-9]+\\] " "" name "${entry}")
    string(STRIP "${name}" name)
    list(APPEND exported ${name})
endforeach()
list(SORT exported)
string(REPLACE "," ";" wanted "${EXPORTS}")
list(SORT wanted)
if(NOT exported STREQUAL wanted)
    message(FATAL_ERROR "${DLL} exports [${exported}], not exactly [${wanted}]")
endif()
