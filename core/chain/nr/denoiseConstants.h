// Geometry of the noise suppressor: 512-sample frames of 48 kHz audio, a 1024-point window and
// transform with 513 bins of 46.875 Hz, 22 triangular bands and 42 features per frame.
#pragma once

#include <array>

namespace vc::nr {

inline constexpr int frameSize = 512;
inline constexpr int windowSize = 1024;
inline constexpr int binCount = 513;
inline constexpr int bandCount = 22;
// Band edges in units of 4 bins; bins from 400 up belong to no band.
inline constexpr int binsPerEdgeUnit = 4;
inline constexpr std::array<int, bandCount> bandEdges = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12,
                                                         14, 16, 20, 24, 28, 34, 40, 48, 60, 78, 100};
inline constexpr int featureCount = 42;
inline constexpr int cepstralHistory = 8;
inline constexpr int deltaCepstra = 6;
inline constexpr int pitchMinPeriod = 60;
inline constexpr int pitchMaxPeriod = 768;
inline constexpr int pitchFrameSize = 1024;
inline constexpr int pitchBufferSize = pitchMaxPeriod + pitchFrameSize;
inline constexpr int halfRateSize = pitchBufferSize / 2;
// Summed band energy below which denoiseFrame treats a frame as silence.
inline constexpr float silenceThreshold = 0.04f;

}  // namespace vc::nr
