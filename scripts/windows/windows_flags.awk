# Reads a folder's CMakeLists.txt and prints, one a line, the words of its
# target_compile_definitions calls (each as -DWORD) and of its
# target_compile_options calls that apply on WIN32: those outside an
# `if(NOT WIN32)` and outside the else() of an `if(WIN32)`. Conditions other
# than WIN32 are taken as true. scripts/windows/syntax_check.sh compiles each
# folder's sources with them.
function active(  i) { for (i = 1; i <= depth; i++) if (!on[i]) return 0; return 1 }
/^[ \t]*if[ \t]*\(/ {
  depth++
  on[depth] = 1
  win[depth] = 0
  if ($0 ~ /\([ \t]*NOT[ \t]+WIN32[ \t]*\)/) { on[depth] = 0; win[depth] = 1 }
  else if ($0 ~ /\([ \t]*WIN32[ \t]*\)/) { win[depth] = 1 }
}
/^[ \t]*else[ \t]*\(/ { if (win[depth]) on[depth] = !on[depth] }
/^[ \t]*endif[ \t]*\(/ { depth-- }
/target_compile_(definitions|options)[ \t]*\(/ {
  prefix = ($0 ~ /target_compile_definitions/) ? "-D" : ""
  collecting = 1
  sub(/.*target_compile_(definitions|options)[ \t]*\([ \t]*[^ \t]+/, "")
}
collecting {
  line = $0
  done = sub(/\).*/, "", line)
  n = split(line, words, /[ \t]+/)
  for (i = 1; i <= n; i++)
    if (words[i] != "" && words[i] !~ /^(PRIVATE|PUBLIC|INTERFACE|BEFORE)$/ && active()) print prefix words[i]
  if (done) collecting = 0
}
