/*
 * Lists the exports of SDRPlayRadio as X-macro rows: two collections and a long run of properties,
 * with no event or method. SampleRates and Antennas are COLL rows, while the similarly named
 * Antenna is a PROP. The members shared by all radios, such as SampleRate and start, have their
 * rows in VC_TABLE_Radio.
 */
#pragma once

#define VC_TABLE_INCLUDE_SDRPlayRadio "radios/sdrplay/SDRPlayRadio.h"

/* Names ending in 2 are full rows of their own: adcPeak and adcPeak2 generate separate exports,
   and adding one does not bring the other. The IF gain rows have no such second set. */
#define VC_TABLE_SDRPlayRadio(X)                                 \
  X(CREATE, SDRPlayRadio, SDRPlayRadio)                          \
  X(RELEASE, SDRPlayRadio)                                       \
  X(COLL, SDRPlayRadio, SDRPlayRadio, SampleRates)               \
  X(COLL, SDRPlayRadio, SDRPlayRadio, Antennas)                  \
  X(PROP, SDRPlayRadio, SDRPlayRadio, SerialNo)                  \
  X(PROP, SDRPlayRadio, SDRPlayRadio, Model)                     \
  X(PROP, SDRPlayRadio, SDRPlayRadio, Antenna)                   \
  X(PROP, SDRPlayRadio, SDRPlayRadio, maxRxRFGain)               \
  X(PROP, SDRPlayRadio, SDRPlayRadio, minRxRFGain)               \
  X(PROP, SDRPlayRadio, SDRPlayRadio, rxGain)                    \
  X(PROP, SDRPlayRadio, SDRPlayRadio, maxRxRFGain2)              \
  X(PROP, SDRPlayRadio, SDRPlayRadio, minRxRFGain2)              \
  X(PROP, SDRPlayRadio, SDRPlayRadio, rxGain2)                   \
  X(PROP, SDRPlayRadio, SDRPlayRadio, BiasT)                     \
  X(PROP, SDRPlayRadio, SDRPlayRadio, RFNotch)                   \
  X(PROP, SDRPlayRadio, SDRPlayRadio, DABNotch)                  \
  X(PROP, SDRPlayRadio, SDRPlayRadio, ClockOut)                  \
  X(PROP, SDRPlayRadio, SDRPlayRadio, HasClockOut)               \
  X(PROP, SDRPlayRadio, SDRPlayRadio, maxRxIFGain)               \
  X(PROP, SDRPlayRadio, SDRPlayRadio, minRxIFGain)               \
  X(PROP, SDRPlayRadio, SDRPlayRadio, rxIFGain)                  \
  X(PROP, SDRPlayRadio, SDRPlayRadio, adcOverload)               \
  X(PROP, SDRPlayRadio, SDRPlayRadio, adcPeak)                   \
  X(PROP, SDRPlayRadio, SDRPlayRadio, adcOverload2)              \
  X(PROP, SDRPlayRadio, SDRPlayRadio, adcPeak2)                  \
  X(PROP, SDRPlayRadio, SDRPlayRadio, frequencyCalibration)
