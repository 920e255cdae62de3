#!/usr/bin/env bash
# The release zip as a simulator's user unpacks it: one folder with the four modules exactly
# as built, a README.txt with every blank filled (each gauge's tokens, the token table, the
# layout lines of the example panel), the licence and the preview pictures, every file
# stamped with the same time and mode.
# Usage: release_test.sh RELEASE.zip MODULE_DIR PANEL_LAYOUT
set -euo pipefail
zip=$(realpath "$1") modules=$2 layout=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
check() {
  local out
  if out=$("${@:2}" 2>&1); then echo "ok   $1"; else echo "FAIL $1"; echo "$out" | tail -20; status=1; fi
}

name=$(basename "$zip" .zip)
(cd "$work" && unzip -q "$zip")
check "one folder, named as the zip" test "$(ls "$work")" = "$name"
dir=$work/$name
for module in Qel_Volts_Warn Qel_Oil_Warn Qel_RPM Qel_Oil; do
  check "$module.gau is the module built" cmp "$modules/$module.gau" "$dir/$module.gau"
done
check "README.txt, LICENSE.txt and the pictures are there" sh -c "
  test -s '$dir/README.txt' && test -s '$dir/LICENSE.txt' &&
  test \$(ls '$dir/preview' | grep -c '\.png$') -ge 10"
readme=$(tr -d '\r' < "$dir/README.txt")
check "README.txt has no blank left" sh -c "! printf '%s' \"\$1\" | grep -n '@[A-Z_]*@'" _ "$readme"
check "README.txt names the tokens each gauge reads" sh -c "
  printf '%s' \"\$1\" | grep -Eq '^  Qel_Oil_Warn\.gau +364, 363, 418\$' &&
  printf '%s' \"\$1\" | grep -Eq '^  Qel_RPM\.gau +390\$' &&
  printf '%s' \"\$1\" | grep -Eq '^  416 +oil temperature +degrees Rankine'" _ "$readme"
while IFS= read -r line; do
  check "README.txt places the gauges: ${line%%,*}" sh -c "printf '%s' \"\$1\" | grep -qF -- \"\$2\"" _ "$readme" "$line"
done < <(grep '^gauge' "$layout")
for text in README.txt LICENSE.txt; do
  check "$text has Windows line ends" test "$(grep -c $'\r$' "$dir/$text")" -eq "$(wc -l < "$dir/$text")"
done
# Time stamps and modes: one of each for all the entries (zipinfo: mode, date and time).
check "every entry has the same time and mode" test "$(zipinfo "$zip" | awk '/^-/ { print $1, $7, $8 }' | sort -u | wc -l)" -eq 1
exit $status
