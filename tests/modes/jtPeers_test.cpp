// The JT mode against the wsjtx peers: what it sends, turned into a 12 kHz slot by sox, is
// decoded by jt9 and by ft8decode with ft8code's bits; ft8sim's slots and wsprsim's files pass
// through its recorder and come out as files jt9, ft8decode and wsprd decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jtRig.h"
#include "modes/ft8Peers.h"

// Drives the mode through its exports in both directions and compares the outcome with bits or
// text obtained from the peer programs. On the send side a rig queues tones, one received block
// lets the period begin, and the transmit blocks become a WAV for the decoders. On the receive
// side samples enter at 48 kHz, the rig waits for the saved file's name, and a peer reads that
// file. Settings have to be settled before the first block, and the clock has to stand on a period
// boundary, since file names and period starts both come from it.
extern "C" int32_t ft8decode(const char*, void*, void*, int32_t);

namespace {

using namespace vc::test;
namespace peers = vc::test::ft8;
using cvec = std::vector<vc::complexFloat>;

// Gives each decode as 77 characters of '0' and '1', the form in which ft8code's message is
// compared. A count of zero or less from the decoder yields an empty list.
std::vector<std::string> ft8decodeBits(const std::string& path, int32_t protocol) {
  // Room for 50 records of 32 bytes. The call is not told this size, so the two have to agree.
  std::vector<std::uint8_t> room(50 * 32);
  const int32_t n = ft8decode(path.c_str(), room.data(), nullptr, protocol);
  std::vector<std::string> bits;
  for (int32_t r = 0; r < n; ++r) {
    std::string s;
    // The message starts at byte 12 of a record, highest bit first: bit 0 is the top bit of byte
    // 12, and bit 76 is byte 21 shifted right by 3.
    for (int i = 0; i < 77; ++i) s += (room[static_cast<std::size_t>(r * 32 + 12 + i / 8)] >> (7 - i % 8)) & 1 ? '1' : '0';
    bits.push_back(s);
  }
  return bits;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

void writeRaw(const std::string& path, const void* data, std::size_t bytes) {
  // The stream is a temporary, so the file is flushed and closed when this statement ends, before
  // sox is started on it.
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
}

// A file that cannot be opened, or is no longer than skipBytes, gives an empty vector; one to
// three odd bytes at the end are dropped.
std::vector<float> readFloats(const std::string& path, std::size_t skipBytes = 0) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(skipBytes));
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

// The real part of 48 kHz transmit blocks, low-passed and decimated to a 16-bit 12 kHz WAV by sox.
std::string slotWavFromTransmit(const peers::tempDir& dir, const cvec& tx, const std::string& name) {
  std::vector<float> re(tx.size());
  for (std::size_t i = 0; i < tx.size(); ++i) re[i] = tx[i].real();
  const std::string raw = dir.file(name + ".raw"), wav = dir.file(name);
  writeRaw(raw, re.data(), re.size() * 4);
  // -D turns off sox's dither, so no random noise is added in the step to 16 bits. The rate falls
  // by four: 716800 samples become 179200, or 14.93 s.
  peers::run("sox -D -t raw -r 48000 -e floating-point -b 32 -c 1 " + peers::quoted(raw) +
             " -r 12000 -e signed-integer -b 16 " + peers::quoted(wav));
  return wav;
}

// Mono 12 kHz samples raised to 48 kHz by sox.
std::vector<float> raiseTo48k(const peers::tempDir& dir, const std::vector<float>& x, int channels, int rate) {
  // The names are fixed, so a second call with the same directory overwrites the first call's
  // files; the result is already in memory by then. With two channels the samples are interleaved
  // pairs, and sox keeps the channel count on output.
  const std::string in = dir.file("up.in.raw"), out = dir.file("up.out.raw");
  writeRaw(in, x.data(), x.size() * 4);
  peers::run("sox -D -t raw -r " + std::to_string(rate) + " -e floating-point -b 32 -c " + std::to_string(channels) + " " +
             peers::quoted(in) + " -t raw -r 48000 -e floating-point -b 32 " + peers::quoted(out));
  return readFloats(out);
}

struct sendCase {
  const char* what;
  const char* coder;
  std::string message;
  // Counted at 48 kHz: 7680 samples are 160 ms and 2304 are 48 ms. The spacing in Hz is the
  // inverse of that time, 1 / 0.16 = 6.25.
  int32_t samplesPerSymbol;
  double spacing;
  int32_t freqDevTable;
  int32_t period;
  const char* jt9Flag;
  int32_t protocol;
  // A multiple of 512, because the test asks for whole blocks: 716800 is 1400 blocks and 358400 is
  // 700. Both stay a little below the period of 720000 or 360000 samples.
  std::size_t slotSamples48k;
};

TEST(jtPeers, whatWeSendIsDecodedByJt9AndFt8decode) {
  const std::vector<sendCase> cases = {
      {"FT8, tones jump", "ft8code", "CQ K1ABC FN42", 7680, 6.25, 0, 15000, "-8", 8, 716800},
      {"FT8, BT 2 smoothing", "ft8code", "K1ABC W9XYZ EN37", 7680, 6.25, 2, 15000, "-8", 8, 716800},
      {"FT4, BT 1 smoothing", "ft4code", "CQ K1ABC FN42", 2304, 20.833333, 1, 7500, "-5", 4, 358400},
  };
  for (const auto& c : cases) {
    peers::tempDir dir;
    const peers::encoding code = peers::peerEncoding(c.coder, c.message);
    ASSERT_FALSE(code.symbols.empty()) << c.what;
    // 30 s past the hour is a boundary of both the 15 s and the 7.5 s period, so one start time
    // serves all the cases.
    jtRig jt(hourStartMs + 30000);
    JTModDemod_setsamplesPerSymbol(jt.h, c.samplesPerSymbol);
    JTModDemod_settoneSpacing(jt.h, c.spacing);
    JTModDemod_setFreqDevTable(jt.h, c.freqDevTable);
    JTModDemod_setperiod(jt.h, c.period);
    modDemod_settxFreq(jt.h, 1500);
    void* tones = toneArray(tonesOf(code.symbols));
    JTModDemod_queueMsg(jt.h, tones, c.protocol, 30000);
    // The test owns the array and deletes it before settling, so the queued message must not
    // depend on this handle any longer.
    floatArray_delete(tones);
    jt.settle();
    // Transmit blocks do not move the rig's clock and do not look for a period themselves here;
    // this one received block at the boundary is what starts the period.
    jt.receiveSilence(512);
    const cvec tx = jt.transmit(c.slotSamples48k / 512);
    const std::string wav = slotWavFromTransmit(dir, tx, "sent.wav");
    const auto byJt9 = peers::jt9Decodes(dir, wav, c.jt9Flag);
    const auto byUs = ft8decodeBits(wav, c.protocol);
    std::printf("[ peers ] %s: jt9 %zu decode(s), ft8decode %zu\n", c.what, byJt9.size(), byUs.size());
    // Other decodes in the list are tolerated; what counts is that the exact message is among
    // them.
    EXPECT_TRUE(contains(byJt9, code.message)) << c.what;
    EXPECT_TRUE(contains(byUs, code.message)) << c.what;
    const auto ptt = jt.pttHeard();
    EXPECT_EQ(ptt, (std::vector<bool>{true, false})) << c.what << ": keyed at the start, released after the last tone";
  }
}

TEST(jtPeers, ft8simSlotsRecordedByUsAreDecodedByJt9AndFt8decode) {
  const std::string message = "CQ K1ABC FN42";
  const std::string bits = peers::ft8code(message).message;
  peers::tempDir dir;
  const std::vector<float> clean = peers::ft8simSignal(dir, message, 1200.0, 0.0);
  struct level {
    const char* what;
    std::vector<float> slot;
  };
  std::vector<level> levels = {{"noiseless", clean}, {"-15 dB", {}}};
  const auto noisy = peers::mix({clean}, {peers::amplitudeFor(-15)}, peers::noiseSigma, 15, clean.size());
  // Brings the 16-bit scale of the mix down to about +-1, the scale of the float samples the rig
  // receives.
  for (auto s : noisy) levels[1].slot.push_back(static_cast<float>(s) / 32768.0f);

  for (const auto& l : levels) {
    peers::tempDir out;
    jtRig jt(hourStartMs + 15000);
    JTModDemod_setsaveDirectory(jt.h, (out.path() + "/").c_str());
    jt.settle();
    const std::vector<float> x = raiseTo48k(dir, l.slot, 1, 12000);
    cvec iq(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) iq[i] = vc::complexFloat(x[i], 0.0f);
    const auto audio = jt.receive(iq);
    // The rig pads the last block with zeros, so the audio length is rounded up to whole blocks:
    // 513 samples in would give 1024 out.
    ASSERT_EQ(audio.size(), (iq.size() + 511) / 512 * 512);
    // The audio has to be the untouched real part, hence exact equality. A stride of 997 shares no
    // factor with 512, so the checks land on varying places within the blocks.
    for (std::size_t i = 0; i < iq.size(); i += 997) ASSERT_EQ(audio[i], iq[i].real());
    const auto files = jt.files(1);
    ASSERT_EQ(files.size(), 1u) << l.what;
    EXPECT_EQ(files[0], out.path() + "/261217_210015.wav8") << l.what;
    // The reported text is the path followed by one more character, '8', which has to come off
    // before the file can be opened.
    const std::string wav = files[0].substr(0, files[0].size() - 1);
    const auto byJt9 = peers::jt9Decodes(out, wav, "-8");
    const auto byUs = ft8decodeBits(wav, 8);
    std::printf("[ peers ] ft8sim %s through our recorder: jt9 %zu decode(s), ft8decode %zu\n", l.what, byJt9.size(),
                byUs.size());
    EXPECT_TRUE(contains(byJt9, bits)) << l.what;
    EXPECT_TRUE(contains(byUs, bits)) << l.what;
  }
}

// The header of a recording at the defaults: 151200 samples at 12000 Hz.
TEST(jtPeers, aRecordingAtTheDefaultsHasTheWavHeaderByteForByte) {
  peers::tempDir out;
  jtRig jt(hourStartMs);
  JTModDemod_setsaveDirectory(jt.h, (out.path() + "/").c_str());
  jt.settle();
  // Four input samples make one recorded sample, so 604800 at 48 kHz fill the 151200 of the file,
  // 12.6 s.
  jt.receive(toneIQ(151200 * 4, 1000, 0.5, 48000));
  const auto files = jt.files(1);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], out.path() + "/261217_210000.wav8");
  std::ifstream f(out.path() + "/261217_210000.wav", std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 44u + 2 * 151200);
  std::string want = "RIFF";
  peers::put32(want, 36 + 2 * 151200);
  want += "WAVEfmt ";
  peers::put32(want, 16);
  peers::put16(want, 1);
  peers::put16(want, 1);
  peers::put32(want, 12000);
  // Bytes per second: 12000 samples of one channel at 2 bytes each.
  peers::put32(want, 24000);
  peers::put16(want, 2);
  peers::put16(want, 16);
  want += "data";
  peers::put32(want, 2 * 151200);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 44), want);
  // A steady tone: the peak is written at 32000.
  int peak = 0;
  // Samples begin after the 44 header bytes, low byte first. The cast restores the sign: bytes 00
  // 83 are 33536 unsigned and -32000 as int16_t.
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2)
    peak = std::max(peak, std::abs(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8))));
  EXPECT_NEAR(peak, 32000, 1);
}

std::string wsprdDecodes(const peers::tempDir& dir, const std::string& c2) {
  const std::string sub = dir.file("wsprd");
  std::filesystem::create_directories(sub);
  // wsprd leaves files of its own in its working directory, so it runs in a subdirectory; the c2
  // path must therefore resolve from there too.
  return peers::run("wsprd " + peers::quoted(c2), sub);
}

void setWsprRecorder(void* h, const std::string& dir) {
  JTModDemod_setsaveDirectory(h, (dir + "/").c_str());
  JTModDemod_setSaveMode(h, 1);
  // 48000 / 128 gives 375 Hz. The 90000 set below counts floats, as in a wsprsim file: 45000 I/Q
  // pairs, which last the 120 s period.
  JTModDemod_setDecimation(h, 128);
  JTModDemod_setperiod(h, 120000);
  JTModDemod_setsamplesPerBlock(h, 90000);
}

TEST(jtPeers, wsprSentByOneModeAndRecordedAsC2ByAnotherIsDecodedByWsprd) {
  const std::string message = "K1ABC FN42 33";
  const std::string out = peers::run("wsprsim -c " + peers::quoted(message));
  // Drops the first line of output and keeps the symbols after it.
  const std::string symbols = out.substr(out.find('\n') + 1);
  std::vector<float> tones;
  std::istringstream in(symbols);
  for (int t; in >> t;) tones.push_back(static_cast<float>(t));
  ASSERT_EQ(tones.size(), 162u);

  peers::tempDir dir;
  jtRig sender(hourStartMs + 120000);
  // 32768 samples at 48 kHz equal 8192 at 12 kHz, 0.683 s a symbol, so the 162 symbols take 110.6
  // s and fit the period.
  JTModDemod_setsamplesPerSymbol(sender.h, 32768);
  JTModDemod_settoneSpacing(sender.h, 12000.0 / 8192);
  JTModDemod_setperiod(sender.h, 120000);
  // Only 3 Hz below the 1500 Hz that the recorder shifts to zero, well inside its 375 Hz
  // bandwidth.
  modDemod_settxFreq(sender.h, 1497);
  void* a = toneArray(tones);
  JTModDemod_queueMsg(sender.h, a, 2, 120000);
  floatArray_delete(a);
  sender.settle();
  sender.receiveSilence(512);

  // Has its own clock, set to the same boundary as the sender's, which gives the file its 2102
  // name.
  jtRig receiver(hourStartMs + 120000);
  setWsprRecorder(receiver.h, dir.path());
  receiver.settle();
  // 120 s in pieces: the first 512 samples were the sender's own period start.
  for (int piece = 0; piece < 45; ++piece) receiver.receive(sender.transmit(250));
  // 45 pieces of 250 blocks are 5760000 samples, exactly the 120 s the recording needs.
  const auto files = receiver.files(1);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], dir.path() + "/261217_2102.c28");
  const std::string decoded = wsprdDecodes(dir, dir.path() + "/261217_2102.c2");
  std::printf("[ peers ] wspr from our sender into our c2: wsprd says %s\n", decoded.c_str());
  EXPECT_NE(decoded.find("K1ABC FN42 33"), std::string::npos) << decoded;
}

TEST(jtPeers, aWsprsimFileRaisedTo48kAndRecordedByUsIsDecodedByWsprd) {
  peers::tempDir dir;
  peers::run("wsprsim -o sim.c2 " + peers::quoted("K1ABC FN42 33"), dir.path());
  // The samples follow a 26-byte header.
  const std::vector<float> z = readFloats(dir.file("sim.c2"), 26);
  ASSERT_EQ(z.size(), 90000u);
  // The recorder shifts down by 1500 Hz and conjugates: the channel's signal is the file's
  // conjugate 1500 Hz higher.
  const std::vector<float> up = raiseTo48k(dir, z, 2, 375);
  cvec iq(up.size() / 2);
  for (std::size_t i = 0; i < iq.size(); ++i) {
    // The phase is computed from the index in double precision; over 5.76 million samples it
    // exceeds a million radians, where a float would be too coarse. One turn takes 32 samples.
    const double w = 2 * M_PI * 1500.0 * static_cast<double>(i) / 48000.0;
    const std::complex<double> s = std::conj(std::complex<double>(up[2 * i], up[2 * i + 1])) * std::polar(1.0, w);
    iq[i] = vc::complexFloat(static_cast<float>(s.real()), static_cast<float>(s.imag()));
  }
  jtRig jt(hourStartMs + 240000);
  setWsprRecorder(jt.h, dir.path());
  jt.settle();
  jt.receive(iq);
  const auto files = jt.files(1);
  ASSERT_EQ(files.size(), 1u);
  const std::string decoded = wsprdDecodes(dir, dir.path() + "/261217_2104.c2");
  std::printf("[ peers ] wsprsim raised to 48 kHz through our c2: wsprd says %s\n", decoded.c_str());
  EXPECT_NE(decoded.find("K1ABC FN42 33"), std::string::npos) << decoded;
}

}  // namespace
