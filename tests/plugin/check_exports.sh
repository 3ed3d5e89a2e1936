#!/bin/sh
# Fails unless the plug-in exports exactly its entry point and its description.
set -eu
expected="PluginDescription
PluginMain"
actual=$(nm -D --defined-only "$1" | awk '$2 ~ /^[TtWwDdBbRrVvuiG]$/ {print $3}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ:"; echo "$actual"
  exit 1
fi
echo "two exports"
