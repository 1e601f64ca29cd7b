#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks use.
# Idempotent and quiet when everything is already present.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config binutils
  libboost-dev
  libspdlog-dev libfmt-dev
  libconcurrentqueue-dev
  libkissfft-dev libavutil-dev
  portaudio19-dev librtmidi-dev libjack-jackd2-dev jackd2
  libgtest-dev libgmock-dev libbenchmark-dev
  libliquid-dev libfftw3-dev
  # Without recommends: libsoapysdr0.8 recommends every SoapySDR device module, and discovery
  # through modules like the remote one would search the network.
  libsoapysdr-dev libsoapysdr0.8 soapysdr-tools
  python3 python3-numpy python3-scipy
  wsjtx
  espeak-ng sox
  # Peers of the keyboard modes: an RTTY modem both ways and a Morse decoder.
  minimodem multimon-ng
  fldigi xvfb pulseaudio pulseaudio-utils  # the PSK31 peer, headless with a private PulseAudio
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
