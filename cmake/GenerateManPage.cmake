# Writes the manual page of velmar from its own help texts, so that it covers
# every command the program lists and changes when their help changes:
#
#   cmake -DVELMAR=path/to/velmar -DHELP2MAN=path/to/help2man -DVERSION=1.0
#         -DOUTPUT=velmar.1 -P GenerateManPage.cmake
#
# help2man turns `velmar --help` into the page's synopsis and description; the
# section COMMANDS holds `velmar COMMAND --help` of every command listed under
# the "Commands:" (or "Subcommands:") heading of that help, verbatim.
foreach(variable VELMAR HELP2MAN VERSION OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "GenerateManPage.cmake needs -D${variable}=...")
  endif()
endforeach()

function(run_help text_variable)
  execute_process(COMMAND ${VELMAR} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status
                  ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "velmar ${ARGN} --help failed (${status}): ${errors}")
  endif()
  set(${text_variable} "${text}" PARENT_SCOPE)
endfunction()

# The command names: the first word of each indented line under the heading,
# up to the next blank line.
run_help(main_help)
string(REPLACE ";" "\\;" main_help "${main_help}")
string(REPLACE "\n" ";" main_lines "${main_help}")
set(commands)
set(in_list FALSE)
foreach(line IN LISTS main_lines)
  if(line MATCHES "^[A-Za-z ]*[Cc]ommands:[ ]*$")
    set(in_list TRUE)
  elseif(in_list AND line MATCHES "^[ \t]*$")
    set(in_list FALSE)
  elseif(in_list AND line MATCHES "^[ \t]+([a-z][a-z0-9-]*)([ \t]|$)")
    list(APPEND commands ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT commands)
  message(FATAL_ERROR "velmar --help lists no commands under a \"Commands:\" heading")
endif()

# One subsection per command, its help kept as it is laid out (no filling),
# with the characters roff would read as requests or escapes made literal and
# every "-" a plain minus, so that options copied from the page work.
set(include_text "[COMMANDS]\n")
foreach(command IN LISTS commands)
  run_help(help ${command})
  string(REPLACE "\\" "\\e" help "${help}")
  string(REPLACE "-" "\\-" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND include_text ".SS \"velmar ${command}\"\n.nf\n${help}.fi\n")
endforeach()
get_filename_component(output_directory ${OUTPUT} DIRECTORY)
set(include_file ${output_directory}/velmar.h2m)
file(WRITE ${include_file} "${include_text}")

execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 --version-string=${VERSION} "--source=Velmar ${VERSION}"
          "--manual=Velmar manual" "--name=group hospital activity into Healthcare Resource Groups"
          --include=${include_file} --output=${OUTPUT} ${VELMAR}
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed (${status}): ${errors}")
endif()
