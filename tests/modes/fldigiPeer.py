#!/usr/bin/env python3
"""fldigi as a PSK peer, headless, for the PSK tests.

    fldigiPeer.py WORKDIR

reads WORKDIR/jobs.txt, one job a line, fields separated by tabs:

    decode  MODE  CARRIER  WAV       OUT   fldigi hears WAV; what it decoded is written to OUT
    send    MODE  CARRIER  TEXTFILE  WAV   fldigi sends the text in TEXTFILE; the audio goes to WAV

MODE is fldigi's modem name (BPSK31, QPSK63, ...), CARRIER its audio frequency in Hz; WAV files
are 16-bit mono at 48 kHz. It writes a log to WORKDIR/peer.log and exits 0 when every job ran.

Everything fldigi needs is private to WORKDIR and to this run: an Xvfb display, a PulseAudio
server (`pulseaudio -n`) with one null sink whose monitor is the default source, fldigi's
configuration and home folders with a seeded fldigi_def.xml (without it the first-run wizard
blocks XML-RPC), and a network and IPC namespace of its own, since fldigi's XML-RPC server listens
on every address and its ARQ/KISS ports and message queues are fixed. fldigi's file playback and
capture are not reachable over XML-RPC, so the audio goes through the null sink in real time:
paplay into the sink for fldigi to decode, parec on the monitor while fldigi sends. Every process
started here is ended by its pid, and dies with this one if this one dies first.
"""
import array
import ctypes
import fcntl
import os
import signal
import socket
import struct
import subprocess
import sys
import time
import traceback
import wave
import xmlrpc.client

XMLRPC_PORT = 7362
# A whole run never takes longer than this (less than the test's own time-out, so the helper has
# ended everything it started before the test is stopped); a stuck peer fails the test instead
# of hanging it.
RUN_DEADLINE_S = 270

FLDIGI_DEFS = """<?xml version="1.0" encoding="UTF-8"?>
<FLDIGI_DEFS>
<AUDIOIO>2</AUDIOIO>
<PULSESERVER></PULSESERVER>
<CONFIRMEXIT>0</CONFIRMEXIT>
<SAVECONFIG>0</SAVECONFIG>
<RECEIVERSID>0</RECEIVERSID>
<TRANSMITRSID>0</TRANSMITRSID>
<CWID>0</CWID>
<SENDID>0</SENDID>
<SENDTEXTID>0</SENDTEXTID>
</FLDIGI_DEFS>
"""

PULSE_SCRIPT = """load-module module-null-sink sink_name=peer rate=48000 channels=1
load-module module-native-protocol-unix auth-anonymous=1
set-default-sink peer
set-default-source peer.monitor
"""

log_file = None


def log(*parts):
    line = time.strftime("%H:%M:%S ") + " ".join(str(p) for p in parts)
    log_file.write(line + "\n")
    log_file.flush()


def die_with_parent():
    # The child gets SIGTERM when this process ends, however it ends.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Processes:
    def __init__(self):
        self.started = []

    def start(self, name, argv, env, **kw):
        out = open(os.path.join(work, name + ".log"), "ab")
        p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                             preexec_fn=die_with_parent, **kw)
        out.close()
        self.started.append((name, p))
        log("started", name, "pid", p.pid)
        return p

    def stop(self, p):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def stop_all(self):
        for name, p in reversed(self.started):
            self.stop(p)
            log("ended", name, "pid", p.pid, "status", p.returncode)


def loopback_up():
    SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        flags = struct.unpack("16sH", fcntl.ioctl(s, SIOCGIFFLAGS, struct.pack("16sH", b"lo", 0)))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH", b"lo", flags | IFF_UP))


def wait_for(what, condition, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            if condition():
                return
        except (OSError, xmlrpc.client.Error):
            pass
        time.sleep(0.1)
    raise RuntimeError(what + " did not come up within %d s" % timeout)


def start_display(procs, env):
    # Servers starting at the same moment can pick the same free display number; the loser exits
    # and tries again.
    for attempt in range(5):
        display = try_display(procs, env)
        if display:
            return display
        time.sleep(0.5 + attempt)
    raise RuntimeError("Xvfb gave no display")


def try_display(procs, env):
    r, w = os.pipe()
    p = procs.start("xvfb", ["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
                    env, pass_fds=(w,))
    os.close(w)
    number = b""
    end = time.monotonic() + 30
    while not number.endswith(b"\n") and time.monotonic() < end:
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    if not number.strip():
        procs.stop(p)
        log("Xvfb gave no display, exit", p.returncode)
        return None
    return ":" + number.decode().strip()


def start_pulse(procs, env):
    pulse = os.path.join(work, "pulse")
    os.makedirs(os.path.join(pulse, "run"), exist_ok=True)
    os.makedirs(os.path.join(pulse, "state"), exist_ok=True)
    with open(os.path.join(pulse, "default.pa"), "w") as f:
        f.write(PULSE_SCRIPT)
    with open(os.path.join(pulse, "client.conf"), "w") as f:
        f.write("autospawn = no\n")
    env.update(PULSE_RUNTIME_PATH=os.path.join(pulse, "run"), PULSE_STATE_PATH=os.path.join(pulse, "state"),
               PULSE_CLIENTCONFIG=os.path.join(pulse, "client.conf"))
    # As root PulseAudio warns that it is meant for a user, and runs; real-time and nice levels are
    # left alone on a shared machine.
    procs.start("pulseaudio", ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--realtime=no",
                               "--high-priority=no", "--disallow-exit", "--log-target=stderr",
                               "-F", os.path.join(pulse, "default.pa")], dict(env, HOME=pulse))
    socket_path = os.path.join(pulse, "run", "native")
    env["PULSE_SERVER"] = "unix:" + socket_path
    wait_for("PulseAudio", lambda: subprocess.run(["pactl", "info"], env=env, stdout=subprocess.DEVNULL,
                                                  stderr=subprocess.DEVNULL).returncode == 0, 30)


def start_fldigi(procs, env, display):
    config = os.path.join(work, "fldigi-config")
    home = os.path.join(work, "fldigi-home")
    os.makedirs(config, exist_ok=True)
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(config, "fldigi_def.xml"), "w") as f:
        f.write(FLDIGI_DEFS)
    procs.start("fldigi", ["fldigi", "--config-dir", config, "--home-dir", home,
                           "--xmlrpc-server-address", "127.0.0.1", "--xmlrpc-server-port", str(XMLRPC_PORT)],
                # fldigi asks for short sound buffers: on a busy machine its output runs dry and
                # the sink plays silence into the signal. libpulse gives it a second instead.
                dict(env, HOME=home, DISPLAY=display, PULSE_LATENCY_MSEC="1000"))
    server = xmlrpc.client.ServerProxy("http://127.0.0.1:%d" % XMLRPC_PORT)
    wait_for("fldigi's XML-RPC server", lambda: server.fldigi.version() != "", 60)
    log("fldigi", server.fldigi.version())
    return server


def set_modem(fl, mode, carrier):
    fl.modem.set_by_name(mode)
    wait_for("modem " + mode, lambda: fl.modem.get_name() == mode, 10)
    fl.modem.set_carrier(int(carrier))
    fl.main.set_afc(True)


def rx_data(fl):
    """What fldigi decoded since the last call: the decoder's own characters, before the receive
    pane wraps them into lines."""
    data = fl.rx.get_data()
    if isinstance(data, xmlrpc.client.Binary):
        return data.data
    return data if isinstance(data, bytes) else data.encode("utf-8")


def decode(procs, env, fl, mode, carrier, wav, out):
    set_modem(fl, mode, carrier)
    fl.text.clear_rx()
    rx_data(fl)
    # A large buffer carries the player over a busy machine's scheduling gaps: the sink is fed
    # ahead of time instead of running dry mid-signal.
    p = procs.start("paplay", ["paplay", "--latency-msec=1000", "--process-time-msec=250", wav], env)
    p.wait(timeout=RUN_DEADLINE_S)
    if p.returncode != 0:
        raise RuntimeError("paplay %s failed: %d" % (wav, p.returncode))
    # The decoder lags the audio; what it prints settles a few seconds after the last sample.
    text, since = rx_data(fl), time.monotonic()
    end = time.monotonic() + 30
    while time.monotonic() < end and time.monotonic() - since < 3:
        time.sleep(0.25)
        more = rx_data(fl)
        if more:
            text, since = text + more, time.monotonic()
    with open(out, "wb") as f:
        f.write(text)
    log("decoded", mode, "at", carrier, repr(text))


def silent_gaps(wav):
    """Runs of digital silence (over 1 ms) inside the recorded signal: where fldigi's output ran
    dry on a busy machine and the sink played silence instead."""
    with wave.open(wav) as w:
        samples = array.array("h", w.readframes(w.getnframes()))
    first = next((i for i, v in enumerate(samples) if v), len(samples))
    last = next((i for i in range(len(samples) - 1, -1, -1) if samples[i]), -1)
    gaps, run = [], 0
    for i in range(first, last + 1):
        if samples[i] == 0:
            run += 1
        else:
            if run > 48:
                gaps.append((i - run, run))
            run = 0
    return gaps


def send(procs, env, fl, mode, carrier, text_file, wav):
    # A recording with a hole in it says nothing about either modem: it is made again.
    for attempt in range(3):
        send_once(procs, env, fl, mode, carrier, text_file, wav)
        gaps = silent_gaps(wav)
        if not gaps:
            return
        log("the recording has silent gaps (start, samples)", gaps[:5], "- sending again")
    raise RuntimeError("every recording of %s had silent gaps" % mode)


def send_once(procs, env, fl, mode, carrier, text_file, wav):
    with open(text_file, "rb") as f:
        text = f.read().decode("latin-1")
    set_modem(fl, mode, carrier)
    fl.text.clear_tx()
    recorder = procs.start("parec", ["parec", "-d", "peer.monitor", "--rate=48000", "--channels=1",
                                     "--format=s16le", "--file-format=wav", "--latency-msec=250", wav], env)
    time.sleep(1.0)
    # "^r" returns fldigi to receive once the text is out.
    fl.text.add_tx(text + "^r")
    fl.main.tx()
    wait_for("transmit", lambda: fl.main.get_trx_state() == "TX", 20)
    wait_for("the end of the transmission", lambda: fl.main.get_trx_state() == "RX", RUN_DEADLINE_S)
    time.sleep(2.0)
    recorder.terminate()
    recorder.wait(timeout=10)
    log("sent", mode, "at", carrier, repr(text), "->", wav)


def main_inside():
    signal.signal(signal.SIGALRM, lambda *_: (_ for _ in ()).throw(TimeoutError("run deadline")))
    signal.alarm(RUN_DEADLINE_S)
    loopback_up()
    procs = Processes()
    env = {"PATH": "/usr/bin:/bin:/usr/sbin:/sbin", "LANG": "C.UTF-8",
           # Nothing may start a session bus or a JACK server on our behalf, nor reach one.
           "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(work, "no-bus"),
           "JACK_NO_START_SERVER": "1", "JACK_DEFAULT_SERVER": "vc-fldigi-none-%d" % os.getpid(),
           "XDG_RUNTIME_DIR": work, "HOME": work}
    try:
        display = start_display(procs, env)
        start_pulse(procs, env)
        fl = start_fldigi(procs, env, display)
        with open(os.path.join(work, "jobs.txt")) as f:
            jobs = [line.rstrip("\n").split("\t") for line in f if line.strip()]
        for job in jobs:
            if job[0] == "decode":
                decode(procs, env, fl, *job[1:])
            elif job[0] == "send":
                send(procs, env, fl, *job[1:])
            else:
                raise RuntimeError("unknown job " + job[0])
        return 0
    except Exception:
        log(traceback.format_exc())
        return 1
    finally:
        signal.alarm(0)
        procs.stop_all()


if __name__ == "__main__":
    work = os.path.abspath(sys.argv[-1])
    if len(sys.argv) == 3 and sys.argv[1] == "--inside":
        log_file = open(os.path.join(work, "peer.log"), "a")
        sys.exit(main_inside())
    # A network and IPC namespace of our own: as root directly, as a user inside a user namespace.
    ns = ["unshare", "--net", "--ipc"] if os.geteuid() == 0 else ["unshare", "--map-root-user", "--net", "--ipc"]
    sys.exit(subprocess.run(ns + [sys.executable, os.path.abspath(__file__), "--inside", work]).returncode)
