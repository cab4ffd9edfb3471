#!/usr/bin/env bash
# Installs the Signal K test peers from the lock file (npm ci) once: again only when the lock
# file changes. The folder is shared by every build folder's tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
stamp=node_modules/.kv3-lock-hash
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
# Only what the lock names, and no package's install scripts.
npm ci --no-audit --no-fund --ignore-scripts --loglevel=error
echo "$want" > "$stamp"
