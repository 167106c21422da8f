#!/usr/bin/env bash
# Checks what `make install` and `make package` give: the files a desktop needs to list,
# start and show the app, each valid, and nothing else. Usage: tests/install_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:?the build folder}")
source_dir=$(realpath "$(dirname "$0")/..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# What a prefix must hold, one path a line: the executable, the menu entry, the metainfo
# and an icon for every size drawn in icons/.
expected_files() {
	local prefix=$1
	echo "$prefix/bin/daystack"
	echo "$prefix/share/applications/com.tidewell.app.desktop"
	echo "$prefix/share/metainfo/com.tidewell.app.metainfo.xml"
	for icon in "$source_dir"/icons/*.png; do
		size=$(basename "$icon" .png)
		echo "$prefix/share/icons/hicolor/${size/@2x/@2}/apps/daystack.png"
	done
}

check_tree() { # root prefix what
	local root=$1 prefix=$2 what=$3
	local listed expected
	listed=$(cd "$root" && find . -type f | sed 's|^\.||' | sort)
	expected=$(expected_files "$prefix" | sort)
	[ "$listed" = "$expected" ] || fail "$what holds other files than expected:"$'\n'"$(diff <(echo "$expected") <(echo "$listed"))"
	[ -x "$root$prefix/bin/daystack" ] || fail "$what: bin/daystack is not executable"
	local entry="$root$prefix/share/applications/com.tidewell.app.desktop"
	desktop-file-validate "$entry" || fail "$what: desktop-file-validate refused the menu entry"
	for line in 'Name[ko]=데이스택' 'Categories=Utility;' 'Icon=daystack' "Exec=$prefix/bin/daystack"; do
		grep -qxF "$line" "$entry" || fail "$what: the menu entry lacks '$line'"
	done
	appstreamcli validate --no-net "$root$prefix/share/metainfo/com.tidewell.app.metainfo.xml" >/dev/null ||
		fail "$what: appstreamcli refused the metainfo"
}

# make install, with DESTDIR and the default prefix; a second install over the first
# leaves the same files.
DESTDIR="$work/root" cmake --install "$build" --prefix /usr/local >/dev/null
check_tree "$work/root" /usr/local "make install"
DESTDIR="$work/root" cmake --install "$build" --prefix /usr/local >/dev/null
check_tree "$work/root" /usr/local "a second make install"

# make package: the Debian package holds the same tree under /usr, with its
# dependencies computed from the executable.
if ! (cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1); then
	cat "$work/cpack.log" >&2
	echo "FAIL: cpack did not build the package" >&2
	exit 1
fi
deb=$(ls "$work"/package/daystack_*.deb)
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
listing=$(dpkg-deb -c "$deb")
for file in ./usr/bin/daystack ./usr/share/applications/com.tidewell.app.desktop \
	./usr/share/icons/hicolor/256x256/apps/daystack.png; do
	grep -q " $file\$" <<<"$listing" || fail "dpkg-deb -c does not list $file"
done
check_tree "$work/unpacked" /usr "the package"
version=$(sed -n 's/^project(Daystack VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ "$(dpkg-deb -f "$deb" Package)" = daystack ] || fail "the package is not named daystack"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not the project's $version"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libqt6webenginewidgets6' <<<"$depends" ||
	fail "the package's dependencies lack the libraries of the executable: $depends"

if [ "$failures" -ne 0 ]; then
	echo "$failures install check(s) failed" >&2
	exit 1
fi
echo "install tree and Debian package: ok"
