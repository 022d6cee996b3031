#pragma once
// Finding the bus's bit rate with a listen-only adapter: set the adapter to
// one rate after another and keep the first at which data frames arrive. The
// connection's task thread does the trying (TKestruneManager::StartDetection);
// these are the values it reports and the order it tries.
//
// A frame counts for a rate when it arrives after the adapter acknowledged
// that rate's set-rate command (frames still on their way from the rate
// before come ahead of the acknowledgement on the line). A rate is given up
// after kDetectDwellMs without such a frame: long enough to hear a bus whose
// slowest messages come every half second.
//
// Thread safety: plain values and a function without state; any thread.

#include <cstdint>
#include <optional>
#include <vector>

// How long each rate is listened to, at most.
constexpr uint32_t kDetectDwellMs = 600;

// The fifteen selectable rates in the order tried: the common ones first
// (500000, 250000, 125000, 1000000), then the rest from the fastest down.
std::vector<int32_t> DetectionRates();

struct TDetectProgress {
  bool Running = false;  // from StartDetection until the result is ready
  // The rate being tried (the last one tried once it is over); 0 before the first try.
  int32_t Rate = 0;
  int Try = 0;    // which try that is, 1 to Total; 0 before the first
  int Total = 0;  // how many rates will be tried at most
};

struct TDetectResult {
  // The first rate at which data frames arrived; the adapter runs at it now.
  std::optional<int32_t> Rate;
  bool Cancelled = false;  // CancelDetection ended it before a rate was found
  bool LineLost = false;   // the line was lost before a rate was found
  // The rate the adapter was at before (TCanSettings::Rate then). When no
  // rate was found, the adapter is set back to it; Restored says whether it
  // acknowledged that (false too when the line was lost).
  int32_t PriorRate = 0;
  bool Restored = false;
  int Tries = 0;  // rates tried
};
