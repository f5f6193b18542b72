#!/usr/bin/env bash
# Shows that the wheel needs nothing of the machine beyond glibc: installed
# into a new virtual environment, its module finds Qhull inside the wheel and
# needs no libstdc++ or libgcc_s at all, whatever the machine has installed.
#   scripts/check_wheel.sh WHEEL PYTHON
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
wheel=$1
python=$2
fail() { echo "check_wheel: $*" >&2; exit 1; }

echo "-- auditwheel show $(basename "$wheel")"
report=$(auditwheel show "$wheel" 2>&1)
echo "$report"
flat=$(echo "$report" | tr -s ' \n' '  ')
case "$flat" in *'following platform tag: "manylinux_'*) ;; *) fail "auditwheel gives no manylinux tag" ;; esac
case "$flat" in *qhull* | *libstdc++* | *libgcc_s*) fail "the wheel still needs a system Qhull or C++ runtime" ;; esac
grep -q '^morvane\.libs/libqhull_r\..*\.copyright$' <<<"$(unzip -Z1 "$wheel")" || fail "the wheel's Qhull comes without its terms"

venv="$root/build/venv-wheel-check"
rm -rf "$venv"
"$python" -m venv "$venv"
# The new environment gets a current pip (older ones show no licence
# expression) and the wheel's dependencies from copies kept in a wheelhouse,
# fetched the first time only, so that a later check needs no network.
wheelhouse="$root/build/wheelhouse"
local_only=(-q --disable-pip-version-check --no-index --find-links "$wheelhouse")
if ! compgen -G "$wheelhouse/pip-*.whl" >/dev/null ||
  ! "$venv/bin/python" -m pip install "${local_only[@]}" --dry-run "$wheel" >/dev/null 2>&1; then
  "$venv/bin/python" -m pip download -q --disable-pip-version-check --only-binary=:all: -d "$wheelhouse" \
    pip "$wheel" >/dev/null
  rm -f "$wheelhouse/$(basename "$wheel")"
fi
"$venv/bin/python" -m pip install "${local_only[@]}" --upgrade pip >/dev/null
"$venv/bin/python" -m pip install "${local_only[@]}" "$wheel"
site=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
module="$site/morvane.abi3.so"
[ -f "$module" ] || fail "$module is not installed"

echo "-- readelf -d morvane.abi3.so (needed libraries and search path)"
dynamic=$(readelf -d "$module" | grep -E '\((NEEDED|RPATH|RUNPATH)\)')
echo "$dynamic"
case "$dynamic" in *libstdc++* | *libgcc_s*) fail "the module needs a C++ runtime from the system" ;; esac
# auditwheel renames the grafted library: no system file can answer this name.
grep -q 'NEEDED.*\[libqhull_r-[0-9a-f]*\.so' <<<"$dynamic" || fail "the module does not name the wheel's own Qhull"
grep -q 'R.*PATH.*\[\$ORIGIN/morvane\.libs\]' <<<"$dynamic" || fail "the module does not look in morvane.libs"

echo "-- ldd morvane.abi3.so"
resolved=$(ldd "$module")
echo "$resolved"
case "$resolved" in *"not found"*) fail "a library of the module is not found" ;; esac
case "$resolved" in *libstdc++* | *libgcc_s*) fail "the module loads a C++ runtime from the system" ;; esac
grep -q "libqhull_r.* => $site/morvane.libs/libqhull_r-" <<<"$resolved" || fail "Qhull does not resolve inside the wheel"

# An open chain's closure runs Qhull; the check runs outside the source tree,
# on a copy of a test chain, so that only the installed module can answer.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp tests/data/3kzn_A.xyz "$work/"
probe="$work/probe.py"
cat >"$probe" <<'EOF'
import ctypes
import sys

import morvane

site, hidden = sys.argv[1], sys.argv[2:]
for name in hidden:
    try:
        ctypes.CDLL(name)
    except OSError:
        continue
    sys.exit(f"{name} is still loadable")
assert morvane.knot_type("3kzn_A.xyz", "open") == ["3_1"]
mapped = {line.split()[-1] for line in open("/proc/self/maps") if "/" in line}
qhull = sorted(path for path in mapped if "qhull" in path)
runtime = sorted(path for path in mapped if "libstdc++" in path or "libgcc_s" in path)
assert qhull and all(path.startswith(site + "/morvane.libs/") for path in qhull), qhull
assert not runtime, runtime
print("   Qhull loaded from", *qhull, "; no C++ runtime loaded")
EOF
echo "-- import and an open chain, in the new environment"
(cd "$work" && "$venv/bin/python" -I "$probe" "$site")

# Where a private mount namespace can be made, the machine's own libqhull_r
# and libstdc++ are covered by an empty file for a second run: the module must
# work with both gone.
if unshare --mount --propagation private true 2>/dev/null; then
  system_libs=()
  for soname in libqhull_r.so.8.0 libstdc++.so.6 libgcc_s.so.1; do
    # awk reads to the end: an early exit would end ldconfig with SIGPIPE.
    path=$(ldconfig -p | awk -v n="$soname" '$1 == n && /x86-64/ && !seen { print $NF; seen = 1 }')
    [ -n "$path" ] && system_libs+=("$(readlink -f "$path")")
  done
  echo "-- the same with the system's ${system_libs[*]} hidden"
  (cd "$work" && unshare --mount --propagation private sh -c '
    python=$1 probe=$2 site=$3
    shift 3
    for lib in "$@"; do mount --bind /dev/null "$lib"; done
    exec "$python" -I "$probe" "$site" libqhull_r.so.8.0 libstdc++.so.6 libgcc_s.so.1
  ' sh "$venv/bin/python" "$probe" "$site" "${system_libs[@]}")
else
  echo "-- not run here: hiding the system's libraries needs a private mount namespace"
fi

echo "-- pip show morvane"
shown=$("$venv/bin/python" -m pip show morvane 2>/dev/null)
echo "$shown" | grep -E '^(Name|Version|License)'
grep -q 'BSD-3-Clause' <<<"$shown" || fail "pip show names no licence"
echo "check_wheel: $(basename "$wheel") is self-contained"
