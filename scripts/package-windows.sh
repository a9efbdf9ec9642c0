#!/usr/bin/env bash
# Builds the Windows installer and the zip of Zelvo and prints their paths on standard output
# (everything else goes to standard error):
#
#   scripts/package-windows.sh [--no-build] [BUILD_DIR]
#
#   BUILD_DIR/zelvo-VERSION-setup.exe        NSIS installer (unattended: /S)
#   BUILD_DIR/zelvo-VERSION-windows-x64.zip  the same program folder, to unpack anywhere
#
# BUILD_DIR (default: build-windows) is configured with the windows preset when it is not a build
# tree yet, and brought up to date unless --no-build is given. VERSION is the project version of
# that build tree. The programs are stripped; the runtime DLLs they import from the cross compiler
# come along. zelvo-cli.exe, hxcv.exe and zelvo-batch.exe are required, the window zelvo.exe is
# packaged when it was built.
set -euo pipefail
export LC_ALL=C # file lists sorted the same everywhere
cd "$(dirname "$0")/.."

build=yes
if [ "${1:-}" = "--no-build" ]; then
    build=no
    shift
fi
build_dir="${1:-build-windows}"
die() {
    echo "package-windows.sh: $*" >&2
    exit 1
}

scripts/install-deps.sh >&2
for tool in makensis x86_64-w64-mingw32-objdump x86_64-w64-mingw32-strip; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh installs it)"
done

if [ "$build" = yes ]; then
    if [ "$build_dir" = build-windows ]; then
        [ -f "$build_dir/CMakeCache.txt" ] || cmake --preset windows >&2
        cmake --build --preset windows >&2
    else
        [ -f "$build_dir/CMakeCache.txt" ] || die "$build_dir is not a build tree"
        cmake --build "$build_dir" >&2
    fi
fi
[ -f "$build_dir/CMakeCache.txt" ] || die "$build_dir is not a build tree"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
    die "no four-number project version in $build_dir/CMakeCache.txt (found '$version')"

bin="$build_dir/bin"
name="zelvo-$version-windows-x64"
work="$build_dir/package"
stage="$work/$name"
rm -rf "$work"
mkdir -p "$stage/examples"

# The programs. A missing required one stops the packaging; the window is optional until it builds.
programs=()
for exe in zelvo-cli.exe hxcv.exe zelvo-batch.exe zelvo.exe; do
    if [ -f "$bin/$exe" ]; then
        programs+=("$exe")
    elif [ "$exe" = zelvo.exe ]; then
        echo "package-windows.sh: $bin/zelvo.exe is not built: packaging without the window" >&2
    else
        die "$bin/$exe is missing: the windows build made no $exe"
    fi
done
for exe in "${programs[@]}"; do
    x86_64-w64-mingw32-strip -o "$stage/$exe" "$bin/$exe"
done

# Every DLL that a packaged file imports and that is not part of Windows: one built beside the
# programs, or a runtime DLL of the cross compiler (libstdc++, libgcc, winpthread), and theirs.
dll_path() {
    if [ -f "$bin/$1" ]; then
        echo "$bin/$1"
        return
    fi
    local found
    found="$(x86_64-w64-mingw32-g++-posix -print-file-name="$1")"
    [ "$found" != "$1" ] && [ -f "$found" ] && echo "$found"
    return 0
}
pending=("${programs[@]}")
while [ ${#pending[@]} -gt 0 ]; do
    file="${pending[0]}"
    pending=("${pending[@]:1}")
    for dll in $(x86_64-w64-mingw32-objdump -p "$stage/$file" | sed -n 's/^\s*DLL Name: //p' | tr -d '\r'); do
        [ -e "$stage/$dll" ] && continue
        source="$(dll_path "$dll")"
        [ -n "$source" ] || continue # a Windows DLL
        x86_64-w64-mingw32-strip -o "$stage/$dll" "$source"
        pending+=("$dll")
    done
done

# The chip definitions, the demo loaders and the example, as the install rules take them; the text
# files with Windows line ends.
cp resources/CHIPDEF.INI "$stage/"
cp resources/loaders/* "$stage/"
cp resources/examples/demo.mhx "$stage/examples/"
sed 's/\r*$/\r/' README.md >"$stage/README.txt"
sed 's/\r*$/\r/' LICENSE >"$stage/LICENSE.txt"

# The installer's file list: each file of the staging folder installed, and removed again by the
# uninstaller, which takes away nothing else (the deepest folders first).
{
    echo "; Made by scripts/package-windows.sh from $name."
    echo '!macro ZelvoInstallFiles'
    (cd "$stage" && find . -type d | sort) | while read -r dir; do
        rel="${dir#.}"
        echo "    SetOutPath \"\$INSTDIR${rel//\//\\}\""
        (cd "$stage/$dir" && find . -maxdepth 1 -type f | sort) | while read -r f; do
            echo "    File \"\${STAGE}$rel/${f#./}\""
        done
    done
    echo '!macroend'
    echo '!macro ZelvoRemoveFiles'
    (cd "$stage" && find . -type f | sort) | while read -r f; do
        rel="${f#./}"
        echo "    Delete \"\$INSTDIR\\${rel//\//\\}\""
    done
    (cd "$stage" && find . -mindepth 1 -type d | sort -r) | while read -r dir; do
        rel="${dir#./}"
        echo "    RMDir \"\$INSTDIR\\${rel//\//\\}\""
    done
    echo '!macroend'
} >"$work/files.nsh"

setup="$build_dir/zelvo-$version-setup.exe"
zip="$build_dir/$name.zip"
rm -f "$setup" "$zip"
# The installer shows the window's icon, which the build makes from resources/icon.
icon=()
[ -f "$build_dir/gui_win32/zelvo.ico" ] && icon=(-DICON="$(realpath "$build_dir/gui_win32/zelvo.ico")")
makensis -V2 -WX -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$(realpath "$stage")" \
    -DFILES="$(realpath "$work/files.nsh")" -DOUTFILE="$(realpath "$build_dir")/${setup##*/}" \
    "${icon[@]}" packaging/windows/zelvo.nsi >&2
(cd "$work" && find "$name" -type f | sort >zip-files && cmake -E tar cf "../${zip##*/}" --format=zip --files-from=zip-files)

[ -f "$setup" ] || die "makensis made no installer"
[ -f "$zip" ] || die "no zip was made"
realpath "$setup"
realpath "$zip"
