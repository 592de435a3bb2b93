# The README of an unpacked host folder (a release archive, or cmake
# --install): package/README.md.in with @VERSION@, @HOST@ (what the folder's
# module is for), and @INTRO@ and @USAGE@ taken from the source README's parts
# between "<!-- unpacked: NAME -->" and "<!-- unpacked: end -->", so that the
# user's text is written once.
# meshlookup_unpacked_readme(SOURCE_DIR VERSION HOST_TEXT OUTPUT)
function(meshlookup_unpacked_readme source_dir version host_text output)
  file(READ "${source_dir}/README.md" readme)
  foreach(part INTRO USAGE)
    string(TOLOWER "${part}" name)
    set(begin_marker "<!-- unpacked: ${name} -->\n")
    string(FIND "${readme}" "${begin_marker}" begin)
    if(begin EQUAL -1)
      message(FATAL_ERROR "README.md has no \"<!-- unpacked: ${name} -->\" part")
    endif()
    string(LENGTH "${begin_marker}" length)
    math(EXPR begin "${begin} + ${length}")
    string(SUBSTRING "${readme}" ${begin} -1 rest)
    string(FIND "${rest}" "<!-- unpacked: end -->" end)
    if(end EQUAL -1)
      message(FATAL_ERROR "README.md's \"${name}\" part has no end marker")
    endif()
    string(SUBSTRING "${rest}" 0 ${end} ${part})
  endforeach()
  set(VERSION "${version}")
  set(HOST "${host_text}")
  configure_file("${source_dir}/package/README.md.in" "${output}" @ONLY)
endfunction()

