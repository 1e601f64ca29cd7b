#!/bin/sh
# Installs the build into a folder of its own, builds the C front end against the installed
# header through pkg-config with warnings as errors, and runs it against the installed library.
# usage: cFrontEnd.sh build-dir program.c c-compiler work-dir [sanitizer-flag]
set -eu
build=$1 source=$2 cc=$3 work=$4 sanitize=${5:-}
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
# shellcheck disable=SC2046,SC2086
"$cc" -Wall -Wextra -Werror -std=c11 -pedantic $sanitize "$source" -o "$work/cFrontEnd" $(pkg-config --cflags --libs vestacore)
LD_LIBRARY_PATH="$work/prefix/lib" "$work/cFrontEnd" "$work/cFrontEnd.log"
