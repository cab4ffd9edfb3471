#!/usr/bin/env bash
# Prepares the third-party sources that the Windows (mingw-w64) cross build needs, in a folder
# of the build tree (never in the repository):
#   - pugixml's sources, from Debian's source package (Debian's binary packages are Linux
#     libraries), fetched with a private deb-src list;
#   - copies of the header-only Boost (from Debian's libboost1.81-dev: Asio, Beast, System)
#     and nlohmann-json headers in folders of their own, so the cross compiler never sees
#     /usr/include (which holds glibc's headers).
# Usage: tools/cross/fetch-sources.sh <deps-folder>
set -euo pipefail
deps=${1:?usage: fetch-sources.sh <deps-folder>}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)

if [ -f "$deps/.complete" ] && [ -f "$deps/boost/include/boost/beast.hpp" ]; then
  exit 0
fi

# Header-only libraries, each in a folder of its own.
rm -rf "$deps/boost"
mkdir -p "$deps/boost/include" "$deps/json/include"
cp -r /usr/include/boost "$deps/boost/include/"
cp -r /usr/include/nlohmann "$deps/json/include/"
if [ -f "$deps/.complete" ]; then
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
(cd "$src" && apt-get "${apt_opts[@]}" -q source pugixml)

pugixml_dir=$(find "$src" -maxdepth 1 -type d -name 'pugixml-*' | head -n 1)
rm -rf "$deps/pugixml" && cp -r "$pugixml_dir" "$deps/pugixml"
touch "$deps/.complete"
echo "Cross-build sources ready in $deps"
