#!/bin/sh
# The manual page must format without a single warning, by groff and by man.
# Usage: manual_check.sh heroform.1
set -eu
page=$1
warnings=$(groff -man -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "groff -man -ww: $warnings" >&2
  exit 1
fi
if command -v man >/dev/null 2>&1; then
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "man --warnings: $warnings" >&2
    exit 1
  fi
fi
echo "$page: no warnings"
