# Writes the README as the package installs it (cmake -P, with SOURCE and
# OUTPUT defined): without the parts marked as serving only a checkout of the
# sources (building, testing and trying the program from there), which an
# installed package cannot serve, and with its links to docs/robustness.md
# pointing at the copy installed beside it.
cmake_minimum_required(VERSION 3.25)
file(READ "${SOURCE}" text)
set(begin "<!-- checkout only -->\n")
set(end "<!-- end checkout only -->\n")
string(LENGTH "${end}" end_length)
while(TRUE)
  string(FIND "${text}" "${begin}" at)
  if(at EQUAL -1)
    break()
  endif()
  string(FIND "${text}" "${end}" stop)
  if(stop LESS at)
    message(FATAL_ERROR "${SOURCE}: a part marked checkout only does not end")
  endif()
  math(EXPR resume "${stop} + ${end_length}")
  string(SUBSTRING "${text}" 0 ${at} head)
  string(SUBSTRING "${text}" ${resume} -1 tail)
  set(text "${head}${tail}")
endwhile()
string(REPLACE "docs/robustness.md" "robustness.md.gz" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
