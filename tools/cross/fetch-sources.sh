#!/usr/bin/env bash
# Prepares the third-party sources that the Windows (mingw-w64) cross build needs, in a folder
# of the build tree (never in the repository):
#   - pugixml's and qrcodegen's sources, from Debian's source packages (pugixml,
#     qr-code-generator; Debian's binary packages are Linux libraries), fetched with a private
#     deb-src list;
#   - copies of the header-only Boost (from Debian's libboost1.81-dev: Asio, Beast, System)
#     and nlohmann-json headers in folders of their own, so the cross compiler never sees
#     /usr/include (which holds glibc's headers).
# Usage: tools/cross/fetch-sources.sh <deps-folder>
set -euo pipefail
deps=${1:?usage: fetch-sources.sh <deps-folder>}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)

sources_ready() {
  [ -f "$deps/.complete" ] && [ -f "$deps/qrcodegen/cpp/qrcodegen.cpp" ]
}
if sources_ready && [ -f "$deps/boost/include/boost/beast.hpp" ]; then
  exit 0
fi

# Header-only libraries, each in a folder of its own.
rm -rf "$deps/boost"
mkdir -p "$deps/boost/include" "$deps/json/include"
cp -r /usr/include/boost "$deps/boost/include/"
cp -r /usr/include/nlohmann "$deps/json/include/"
if sources_ready; then
  exit 0  # the source packages are there already
fi

# Source packages through a private apt configuration.
apt_dir="$deps/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/sources.list.d"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
  > "$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
          -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists"
          -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" -q update
src="$deps/src"
rm -rf "$src" && mkdir -p "$src"
# fetch_source PACKAGE: its unpacked folder in $src. A mirror that lacks the Debian part
# (the .debian.tar.xz of the packaging) still gives the upstream source, which apt has
# checked against the signed index: that is unpacked instead.
fetch_source() {
  (cd "$src" && apt-get "${apt_opts[@]}" -q source "$1") || true
  if ! find "$src" -maxdepth 1 -type d -name "$1-*" | grep -q .; then
    local orig
    orig=$(find "$src" -maxdepth 1 -name "$1_*.orig.tar.*" | head -n 1)
    [ -n "$orig" ] || { echo "No source of $1 could be fetched" >&2; exit 1; }
    echo "Unpacking the upstream source $(basename "$orig")"
    mkdir -p "$src/$1-upstream"
    tar -xf "$orig" -C "$src/$1-upstream" --strip-components=1
  fi
}
fetch_source pugixml
fetch_source qr-code-generator

pugixml_dir=$(find "$src" -maxdepth 1 -type d -name 'pugixml-*' | head -n 1)
rm -rf "$deps/pugixml" && cp -r "$pugixml_dir" "$deps/pugixml"
# qrcodegen's C++ source, with its header where the code looks for it (<qrcodegen/...>).
qr_dir=$(find "$src" -maxdepth 1 -type d -name 'qr-code-generator-*' | head -n 1)
rm -rf "$deps/qrcodegen" && mkdir -p "$deps/qrcodegen/include/qrcodegen"
cp -r "$qr_dir/cpp" "$deps/qrcodegen/cpp"
cp "$qr_dir/cpp/qrcodegen.hpp" "$deps/qrcodegen/include/qrcodegen/"
touch "$deps/.complete"
echo "Cross-build sources ready in $deps"
