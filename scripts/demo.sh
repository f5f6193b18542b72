#!/usr/bin/env bash
# A short demonstration of the main job: naming the knots of chains.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >/dev/null
mapfile -t interpreters < build/.interpreters
v=$("${interpreters[0]}" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
exec "build/venv-$v/bin/python" examples/demo.py
