# Checks a shipping program after it is linked: its size in bytes against a limit, and
# that it imports only from system DLLs (no toolchain DLL has to travel with it).
#   cmake -DFILE=KORVA.exe -DLIMIT=40960 -DOBJDUMP=objdump -P check_binary.cmake
cmake_policy(SET CMP0057 NEW)  # IN_LIST
file(SIZE "${FILE}" size)
get_filename_component(name "${FILE}" NAME)
if(size GREATER LIMIT)
  message(FATAL_ERROR "${name} is ${size} bytes, over its limit of ${LIMIT}")
endif()

set(system_dlls advapi32.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll powrprof.dll
    setupapi.dll shell32.dll user32.dll)
execute_process(COMMAND "${OBJDUMP}" -p "${FILE}" OUTPUT_VARIABLE headers
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} could not read ${name}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
if(NOT imports)
  message(FATAL_ERROR "${name} lists no imported DLL")
endif()
foreach(line IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST system_dlls)
    message(FATAL_ERROR "${name} imports ${dll}, which is not a system DLL")
  endif()
endforeach()
message(STATUS "${name}: ${size} bytes (limit ${LIMIT}), imports only system DLLs")
