#!/usr/bin/env bash
# Builds the library and its tests and runs the whole suite with ctest. It configures the folder
# exactly as tools/build.sh does, so the objects that built are reused.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PWD/install" >/dev/null
cmake --build build -j"$(nproc)"

# --- sound server for the audio and MIDI tests ---
# Two JACK servers with the dummy backend under names of their own, so a developer's server and
# other runs on the machine are left alone: one at 48000 Hz that the sound and MIDI tests use,
# and one at 44100 Hz for the input-rate fallback. Both are stopped by their pids at exit. The
# period of 1024 frames keeps a dummy server that wakes every client each cycle from overrunning
# (XRuns) on a loaded machine.
jack_pids=()
stop_jack() {
  for pid in "${jack_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${jack_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_jack EXIT
start_jack() {  # name rate
  jackd -n "$1" --no-realtime -d dummy -r "$2" -p 1024 >"build/jackd-$1.log" 2>&1 &
  jack_pids+=("$!")
  for _ in $(seq 1 100); do
    jack_lsp -s "$1" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "jackd $1 did not start:" >&2
  cat "build/jackd-$1.log" >&2
  return 1
}
export JACK_NO_START_SERVER=1
export VESTA_JACK_SERVER="vestacore-test-$$"
export VESTA_JACK_SERVER_44K="vestacore-test44-$$"
start_jack "$VESTA_JACK_SERVER" 48000
start_jack "$VESTA_JACK_SERVER_44K" 44100
export JACK_DEFAULT_SERVER="$VESTA_JACK_SERVER"
# --- end of sound server ---

mkdir -p build/Testing
log=build/Testing/suite.log
junit=build/Testing/suite.xml
result=0
ctest --test-dir build -j"$(nproc)" --output-on-failure --timeout 600 --output-junit "$(pwd)/$junit" | tee "$log" || result=$?

# ctest marks a test that died of a signal "***Exception"; assertion failures are "***Failed",
# time-outs "***Timeout".
outcome() {  # marker regex -> names
  grep -E "Test +#[0-9]+: [^ ]+ .*\*\*\*($1)" "$log" | sed -E 's/.*Test +#[0-9]+: ([^ ]+) .*/\1/' || true
}
crashed=$(outcome 'Exception')
failed=$(outcome 'Failed|Timeout|Not Run')

# Only a JACK MIDI test (resource lock jack_midi) that crashed is run once more: RtMidi and
# libjack are the likeliest cause there. It passes as FLAKY, loudly; every other failure stands.
midi_tests=$(ctest --test-dir build --show-only=json-v1 | python3 -c '
import json, sys
for t in json.load(sys.stdin)["tests"]:
    if any(p["name"] == "RESOURCE_LOCK" and "jack_midi" in p["value"] for p in t.get("properties", [])):
        print(t["name"])')
flaky=()
for t in $crashed; do
  if grep -qxF "$t" <<<"$midi_tests" && ctest --test-dir build -R "^${t//./\\.}\$" --output-on-failure --timeout 600; then
    flaky+=("$t")
  else
    failed+=$'\n'"$t"
  fi
done

echo
echo "==================== summary ===================="
python3 - "$junit" <<'PY'
import sys
import xml.etree.ElementTree as ET
skipped = 0
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.find("skipped") is None:
        continue
    skipped += 1
    lines = (case.findtext("system-out") or "").splitlines()
    reason = next((lines[i + 1] for i, l in enumerate(lines[:-1]) if l.endswith(": Skipped")), "")
    print(f"SKIPPED: {case.get('name')}: {reason}")
print(f"{skipped} test(s) skipped: not run, not passed")
PY
for t in "${flaky[@]}"; do
  echo "!!!!!!!!!! FLAKY: $t (crashed, passed when run once more) !!!!!!!!!!"
done
xruns=$(cat "build/jackd-$VESTA_JACK_SERVER.log" "build/jackd-$VESTA_JACK_SERVER_44K.log" | grep -c "XRun" || true)
echo "JACK servers reported $xruns XRun line(s)"
failed=$(sed '/^$/d' <<<"$failed")
if [ -n "$failed" ]; then
  echo "FAILED:" $failed
  exit 1
fi
[ "$result" -eq 0 ] || [ ${#flaky[@]} -gt 0 ] || exit "$result"
echo "suite passed"
