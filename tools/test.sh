#!/usr/bin/env bash
# Builds the library and its tests and runs the whole suite with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVESTA_BUILD_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)"

# --- sound server for the audio and MIDI tests ---
# Two JACK servers with the dummy backend under names of their own, so a developer's server and
# other runs on the machine are left alone: one at 48000 Hz that the sound and MIDI tests use,
# and one at 44100 Hz for the input-rate fallback. Both are stopped by their pids at exit.
jack_pids=()
stop_jack() {
  for pid in "${jack_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${jack_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_jack EXIT
start_jack() {  # name rate
  jackd -n "$1" --no-realtime -d dummy -r "$2" -p 256 >"build/jackd-$1.log" 2>&1 &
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

if ! ctest --test-dir build -j"$(nproc)" --output-on-failure --timeout 600; then
  # RtMidi 5.0 can crash inside libjack while it closes a JACK MIDI input (it unregisters the port
  # while JACK's process thread may still read it). Only when every failure is a test that opens
  # JACK MIDI inputs are those tests run once more; any other failure stands.
  failed=$(cut -d: -f2 build/Testing/Temporary/LastTestsFailed.log)
  if [ -n "$failed" ] && ! grep -qvE '^(MidiPortsJack|WirelessFrontEnd)\.' <<<"$failed"; then
    echo "re-running the JACK MIDI tests that failed:" $failed
    ctest --test-dir build --rerun-failed --output-on-failure --timeout 600
  else
    exit 1
  fi
fi
