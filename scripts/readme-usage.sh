#!/usr/bin/env bash
# Keeps the usage documentation in one place: the manual page man/querist.1.
# The README's usage section, between the lines <!-- usage:begin --> and
# <!-- usage:end -->, is generated from the page as Markdown.
#
#   scripts/readme-usage.sh                write the generated section into README.md
#   scripts/readme-usage.sh --markdown     print the generated section
#   scripts/readme-usage.sh --check        fail when README.md's section is not the
#                                          generated one, or groff warns about the page
#   scripts/readme-usage.sh --usage PROG   fail when the usage text in the page is not
#                                          what PROG prints when started without options
#
# The page may use only the macros and escapes that page_to_markdown knows;
# anything else is an error, so that nothing of the page is lost on the way.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PAGE=$ROOT/man/querist.1
README=$ROOT/README.md
BEGIN_MARK='<!-- usage:begin -->'
END_MARK='<!-- usage:end -->'

die() { echo "readme-usage: $*" >&2; exit 1; }

# page_to_markdown: the page on standard input as Markdown on standard output.
# Sections become level-3 headings, subsections level 4, tagged paragraphs
# and bullets list items, examples fenced code blocks.
page_to_markdown() {
  awk -v q="'" '
    function fail(why) { printf "readme-usage: man/querist.1:%d: %s\n", NR, why > "/dev/stderr"; failed = 1; exit 1 }
    # Markdown text of one roff line; code = 1 inside an example.
    function decode(line, code,    out, c, n, name, font, i) {
      out = ""; font = "R"
      for (i = 1; i <= length(line); i++) {
        c = substr(line, i, 1)
        if (c != "\\") {
          if (!code && index("*_`<~\\", c)) out = out "\\"
          out = out c
          continue
        }
        n = substr(line, ++i, 1)
        if (n == "-" || n == " ") out = out n
        else if (n == "&") continue
        else if (n == "e") out = out (code ? "\\" : "\\\\")
        else if (n == "(") {
          name = substr(line, i + 1, 2); i += 2
          if (name == "aq") out = out q
          else if (name == "dq") out = out "\""
          else if (name == "bu") out = out "\342\200\242"
          else fail("unknown character \\(" name)
        } else if (n == "f") {
          n = substr(line, ++i, 1)
          if (n == "P") n = "R"
          if (index("BIR", n) == 0) fail("unknown font \\f" n)
          if (!code && n != font) out = out mark[font] mark[n]
          font = n
        } else fail("unknown escape \\" n)
      }
      if (font != "R") fail("font not set back to \\fR at the end of the line")
      return out
    }
    # Writes one line, with a blank line first when one is due.
    function emit(text) {
      if (blank && written) print ""
      blank = 0; written = 1
      print text
    }
    # Ends a list: what follows is a paragraph of its own.
    function end_list() { item = ""; blank = 1 }
    BEGIN { mark["R"] = ""; mark["B"] = "**"; mark["I"] = "*"; item = ""; code = 0 }
    code && $0 == ".EE" { emit("```"); code = 0; blank = 1; next }
    code { emit(decode($0, 1)); next }
    /^\.\\"/ { next }
    /^\.(TH|nh|ad|RS|RE)( |$)/ { next }
    /^\.SH / { end_list(); t = decode(substr($0, 5), 0); gsub(/"/, "", t)
               emit("### " toupper(substr(t, 1, 1)) tolower(substr(t, 2))); blank = 1; next }
    /^\.SS / { end_list(); emit("#### " decode(substr($0, 5), 0)); blank = 1; next }
    /^\.(PP|P|LP)$/ { end_list(); next }
    /^\.TP$/ { if (item == "") blank = 1; item = "term"; next }
    /^\.IP \\\(bu( [0-9]+)?$/ { if (item == "") blank = 1; item = "bullet"; next }
    /^\.EX$/ { end_list(); blank = 1; emit("```"); code = 1; next }
    substr($0, 1, 1) == "." || substr($0, 1, 1) == q { fail("macro not known to the README generator: " $0) }
    {
      text = decode($0, 0)
      if (item == "term") { emit("- " text "\\"); item = "body"; next }
      if (item == "bullet") { emit("- " text); item = "body"; next }
      if (item == "body") { emit("  " text); next }
      if (text ~ /^([-+#>=]|[0-9]+[.)])/) text = "\\" text
      emit(text)
    }
    END { if (!failed && code) fail("example not ended with .EE") }
  ' "$PAGE"
}

# generated_section: the text that belongs between the two markers.
generated_section() {
  echo "<!-- generated from man/querist.1 by scripts/readme-usage.sh: edit the page, then run the script -->"
  echo
  page_to_markdown
}

# readme_section: the README's text between the two markers.
readme_section() {
  awk -v b="$BEGIN_MARK" -v e="$END_MARK" '
    $0 == e { inside = 0 } inside { print } $0 == b { inside = 1 }' "$README"
}

# has_markers: true when the README holds each marker once, begin before end.
has_markers() {
  [ "$(grep -c -x -F "$BEGIN_MARK" "$README")" = 1 ] &&
    [ "$(grep -c -x -F "$END_MARK" "$README")" = 1 ] &&
    [ "$(grep -n -x -F "$BEGIN_MARK" "$README" | cut -d: -f1)" -lt \
      "$(grep -n -x -F "$END_MARK" "$README" | cut -d: -f1)" ]
}

write_readme() {
  local section tmp
  has_markers || die "README.md needs the lines $BEGIN_MARK and $END_MARK, in that order"
  section=$(mktemp)
  tmp=$(mktemp)
  trap 'rm -f "$section" "$tmp"' RETURN
  generated_section >"$section"
  awk -v b="$BEGIN_MARK" -v e="$END_MARK" -v file="$section" '
    $0 == e { inside = 0 }
    !inside { print }
    $0 == b { inside = 1; while ((getline line < file) > 0) print line }' "$README" >"$tmp"
  cat "$tmp" >"$README"
}

check_readme() {
  local warnings generated
  command -v groff >/dev/null || die "groff is needed to check the manual page"
  warnings=$(groff -man -Tutf8 -ww -z "$PAGE" 2>&1)
  [ -z "$warnings" ] || die "groff warns about man/querist.1:"$'\n'"$warnings"
  has_markers || die "README.md needs the lines $BEGIN_MARK and $END_MARK, in that order"
  generated=$(generated_section) || die "man/querist.1 cannot be turned into Markdown"
  if ! diff -u --label "README.md (usage section)" --label "generated from man/querist.1" \
      <(readme_section) <(printf '%s\n' "$generated") >&2; then
    die "README.md's usage section differs from man/querist.1: run scripts/readme-usage.sh"
  fi
  echo "readme-usage: README.md agrees with man/querist.1"
}

# page_usage: the usage text of the page, as the terminal shows it.
page_usage() {
  awk '/^\.\\" begin usage text$/ { on = 1; next } /^\.\\" end usage text$/ { on = 0 }
       on && !/^\.(RS|RE|EX|EE)( |$)/ { print }' "$PAGE" | sed -e 's/\\-/-/g' -e 's/\\&//g'
}

check_usage() {
  local program=$1 printed
  [ -x "$program" ] || die "no program at $program"
  printed=$("$program" </dev/null | sed -n '/^Usage:/,$p') || true
  [ -n "$(page_usage)" ] || die "man/querist.1 has no usage text between its markers"
  if ! diff -u --label "usage text in man/querist.1" --label "printed by $(basename "$program")" \
      <(page_usage) <(printf '%s\n' "$printed") >&2; then
    die "the manual page's usage text differs from the program's"
  fi
  echo "readme-usage: the manual page shows the program's usage text"
}

case "${1-}" in
  "") write_readme ;;
  --markdown) generated_section ;;
  --check) check_readme ;;
  --usage) [ $# -eq 2 ] || die "--usage needs the program"; check_usage "$2" ;;
  *) die "unknown argument $1 (see the head of this script)" ;;
esac
