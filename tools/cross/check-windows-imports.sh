#!/usr/bin/env bash
# Checks a Windows program folder: every DLL that one of its .exe or .dll files imports is in
# the folder itself (where Windows looks first) or one of Windows' own DLLs (those wine also
# provides). Lists what is missing and fails then.
# Usage: tools/cross/check-windows-imports.sh <folder>
set -euo pipefail
folder=${1:?usage: check-windows-imports.sh <folder>}
wine_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

shipped=$(find "$folder" -maxdepth 1 -iname '*.dll' -printf '%f\n' | tr '[:upper:]' '[:lower:]')
missing=0
while IFS= read -r -d '' file; do
  while read -r dll; do
    name=$(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]')
    if grep -qxF "$name" <<<"$shipped"; then continue; fi
    # Windows' own, unless it is one of the libraries a program must bring.
    if [[ "$name" != lib* && "$name" != qt6* ]] &&
       { [[ "$name" == api-ms-win-* ]] || [ -n "$(find "$wine_dlls" -maxdepth 1 -iname "$name" -print -quit)" ]; }; then
      continue
    fi
    echo "missing: $name (imported by ${file#"$folder"/})"
    missing=1
  done < <(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$folder" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
if [ "$missing" != 0 ]; then
  exit 1
fi
echo "Every imported DLL is in $folder or part of Windows"
