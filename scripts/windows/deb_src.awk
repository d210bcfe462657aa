# Reads apt source lists (one-line .list and deb822 .sources files) and
# writes a deb822 deb-src stanza for each binary entry whose suite is the
# system's release (`codename`) or one of its suffixed suites. Only the
# suites that qualify are kept; the other fields are copied as they are.

function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }

function our_suites(list,    n, i, parts, out) {
  n = split(list, parts, /[ \t]+/)
  out = ""
  for (i = 1; i <= n; i++)
    if (parts[i] == codename || index(parts[i], codename "-") == 1)
      out = out (out == "" ? "" : " ") parts[i]
  return out
}

function flush_stanza(    types, suites, k, n, i, t, isdeb) {
  if (nkeys == 0) return
  isdeb = 0
  n = split(field["types"], t, /[ \t]+/)
  for (i = 1; i <= n; i++) if (t[i] == "deb") isdeb = 1
  if (field["enabled"] != "" && tolower(field["enabled"]) == "no") isdeb = 0
  suites = our_suites(field["suites"])
  if (isdeb && suites != "" && field["uris"] != "") {
    print ""
    print "Types: deb-src"
    for (i = 1; i <= nkeys; i++) {
      k = keys[i]
      if (tolower(k) == "types") continue
      if (tolower(k) == "suites") { print "Suites: " suites; continue }
      print k ": " field[tolower(k)]
    }
  }
  delete field
  delete keys
  nkeys = 0
  last = ""
}

FNR == 1 { flush_stanza(); deb822 = (FILENAME ~ /\.sources$/) }

# deb822: stanzas of "Key: value" lines, continuation lines indented,
# separated by blank lines.
deb822 {
  if ($0 ~ /^#/) next
  if ($0 ~ /^[ \t]*$/) { flush_stanza(); next }
  if ($0 ~ /^[ \t]/ && last != "") { field[last] = field[last] "\n" $0; next }
  colon = index($0, ":")
  if (colon == 0) next
  key = substr($0, 1, colon - 1)
  last = tolower(key)
  if (!(last in field)) keys[++nkeys] = key
  field[last] = trim(substr($0, colon + 1))
  next
}

# One-line format: deb [options] uri suite [components...]
{
  line = $0
  sub(/#.*/, "", line)
  line = trim(line)
  if (line !~ /^deb[ \t]/) next
  line = trim(substr(line, 4))
  options = ""
  if (substr(line, 1, 1) == "[") {
    close_at = index(line, "]")
    if (close_at == 0) next
    options = trim(substr(line, 2, close_at - 2))
    line = trim(substr(line, close_at + 1))
  }
  n = split(line, w, /[ \t]+/)
  if (n < 2) next
  suites = our_suites(w[2])
  if (suites == "") next
  components = ""
  for (i = 3; i <= n; i++) components = components (components == "" ? "" : " ") w[i]
  print ""
  print "Types: deb-src"
  print "URIs: " w[1]
  print "Suites: " suites
  if (components != "") print "Components: " components
  no = split(options, o, /[ \t]+/)
  for (i = 1; i <= no; i++) {
    eq = index(o[i], "=")
    if (eq == 0) continue
    name = substr(o[i], 1, eq - 1)
    value = substr(o[i], eq + 1)
    gsub(/,/, " ", value)
    if (name == "signed-by") print "Signed-By: " value
    else if (name == "arch") print "Architectures: " value
    else if (name == "trusted") print "Trusted: " value
  }
}

END { flush_stanza() }
