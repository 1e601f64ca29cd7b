// The answer to MultiPSK's "HWMPcapa": the tag, then texts each preceded by its length in one
// byte (name, version, greeting, a "3", the sample rate, the tuning range), then an empty one.
#pragma once

#include <array>

namespace vc {

inline constexpr std::array<char, 52> multiPskCapabilities = {
    'H', 'W', 'M', 'P', 'c', 'a', 'p', 'a',                                 //
    8,   'V', 'e', 's', 't', 'a', 'R', 'i', 'g',                            //
    3,   '1', '.', '0',                                                     //
    5,   'H', 'e', 'l', 'l', 'o',                                           //
    1,   '3',                                                               //
    5,   '4', '8', '0', '0', '0',                                           //
    15,  '2', '4', '0', '0', '0', '.', '.', '4', '0', '0', '0', '0', '0', '0', '0',  //
    0};

}  // namespace vc
