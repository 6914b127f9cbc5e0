# Checks the direction of dependencies between folders by their #include lines:
#   cmake -DROOT=<repository> -P cmake/check_layout.cmake
# The HTTP server knows nothing of the service: it includes only itself and the
# logger. The roll-up and every other package never include the executables'
# folder. Fails listing every offending line.

set(violations "")

# check_folder(FOLDER ALLOWED_REGEX) — every project include of FOLDER must match.
function(check_folder folder allowed)
  file(GLOB_RECURSE sources "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  foreach(source ${sources})
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      if(NOT header MATCHES "${allowed}")
        file(RELATIVE_PATH shown "${ROOT}" "${source}")
        list(APPEND violations "${shown}: ${header}")
      endif()
    endforeach()
  endforeach()
  set(violations "${violations}" PARENT_SCOPE)
endfunction()

check_folder(ssp/httpserver "^ssp/(httpserver|logger)/")
file(GLOB packages LIST_DIRECTORIES true "${ROOT}/ssp/*")
foreach(dir ${packages})
  if(IS_DIRECTORY "${dir}")
    file(RELATIVE_PATH folder "${ROOT}" "${dir}")
    check_folder(${folder} "^(ssp|tests)/")
  endif()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "includes against the layout's dependency direction:\n  ${text}")
endif()
