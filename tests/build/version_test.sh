#!/usr/bin/env bash
# cmake/version.cmake on small git histories made here: each case the version and date the
# build would print, from its tags, its commits and its uncommitted changes.
# Usage: version_test.sh VERSION_SCRIPT
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
export GIT_CEILING_DIRECTORIES=$work  # "no history" must not find a repository above

version_of() {  # the QEL_VERSION and QEL_VERSION_DATE that the script writes for $1
  local out=$work/version.h
  rm -f "$out"
  cmake -DSOURCE_DIR="$1" -DOUTPUT="$out" -DBASE_VERSION=0.1.0 -P "$script"
  sed -n 's/^#define QEL_VERSION "\(.*\)"$/\1/p; s/^#define QEL_VERSION_DATE "\(.*\)"$/\1/p' "$out" | paste -sd' '
}

expect() {  # expect NAME GOT WANTED
  if [ "$2" != "$3" ]; then echo "FAIL $1: got '$2', expected '$3'"; status=1; else echo "ok   $1: $2"; fi
}

commit() {  # one commit on 2026-03-0$2 at noon UTC
  echo "$2" >> "$repo/file"
  git -C "$repo" add file
  GIT_COMMITTER_DATE="2026-03-0$2T12:00:00Z" GIT_AUTHOR_DATE="2026-03-0$2T12:00:00Z" \
    git -C "$repo" -c user.name=t -c user.email=t@t commit -q -m "commit $2"
}
short() { git -C "$repo" rev-parse --short HEAD; }

mkdir "$work/plain"
expect "no history" "$(version_of "$work/plain")" "0.1.0 "

repo=$work/repo
git init -q "$repo"
commit "$repo" 1; commit "$repo" 2
expect "no tag" "$(version_of "$repo")" "0.1.0+2.g$(short) 2026-03-02"
git -C "$repo" tag release-candidate     # not a version: ignored
git -C "$repo" tag v1.2.0
expect "tag on the commit" "$(version_of "$repo")" "1.2.0 2026-03-02"
commit "$repo" 3; commit "$repo" 4; commit "$repo" 5
expect "commits after a tag" "$(version_of "$repo")" "1.2.0+3.g$(short) 2026-03-05"
git -C "$repo" tag v1.3.0 HEAD~1
expect "the newest tag counts" "$(version_of "$repo")" "1.3.0+1.g$(short) 2026-03-05"
echo change >> "$repo/file"
expect "uncommitted changes" "$(version_of "$repo")" "1.3.0+1.g$(short).dirty 2026-03-05"
git -C "$repo" checkout -q file
touch "$repo/untracked"
expect "an untracked file is no change" "$(version_of "$repo")" "1.3.0+1.g$(short) 2026-03-05"
expect "SOURCE_DATE_EPOCH gives the date" "$(SOURCE_DATE_EPOCH=86400 version_of "$repo")" "1.3.0+1.g$(short) 1970-01-02"

# The header is rewritten only when the version changes, so nothing is rebuilt for nothing.
out=$work/kept.h
cmake -DSOURCE_DIR="$repo" -DOUTPUT="$out" -DBASE_VERSION=0.1.0 -P "$script"
touch -d @1000000000 "$out"
cmake -DSOURCE_DIR="$repo" -DOUTPUT="$out" -DBASE_VERSION=0.1.0 -P "$script"
expect "an unchanged version leaves the header" "$(stat -c %Y "$out")" "1000000000"
exit $status
