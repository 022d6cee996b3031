#pragma once
// What part of the plot is in view: a time range in seconds, and a value
// range as fractions of each signal's own range (0..1 is all of it).
//
// Following: with Follow on, the time range is the chosen window ending at
// the newest data ([latest - window, latest], or [0, window] until that much
// has arrived); the window "all" shows [0, latest]. Every zoom or pan of the
// time axis turns Follow off; SetFollow(true) (the Follow button), a new
// window and Reset turn it back on. Reset also undoes every value zoom.
//
// Limits: the time span stays within 1 ms .. 10^7 s and the view's centre
// within the data ([0, latest]); the value span within 10^-6 .. 10^6 of the
// signal's range, its centre within 0..1.
//
// Thread safety: none of its own; the plot uses it on the UI thread.

class TPlotViewport {
 public:
  static constexpr double kMinSpan = 0.001;
  static constexpr double kMaxSpan = 1e7;
  static constexpr double kMinValueSpan = 1e-6;
  static constexpr double kMaxValueSpan = 1e6;

  double T0() const { return FT0; }
  double T1() const { return FT1; }
  double Span() const { return FT1 - FT0; }
  double V0() const { return FV0; }
  double V1() const { return FV1; }
  bool ValueZoomed() const { return FV0 != 0 || FV1 != 1; }

  // The window in seconds; 0 for all of it. Turns Follow on.
  void SetWindow(double seconds);
  double Window() const { return FWindow; }
  bool Follow() const { return FFollow; }
  void SetFollow(bool follow);
  // The time of the newest data; moves the view when following.
  void SetLatest(double seconds);
  double Latest() const { return FLatest; }

  // Time: `factor` < 1 zooms in, keeping `anchor` (seconds) where it is.
  void ZoomTime(double anchor, double factor);
  void PanTime(double seconds);
  void ZoomTimeTo(double t0, double t1);
  // Values, in fractions of the signals' ranges.
  void ZoomValue(double anchor, double factor);
  void PanValue(double fraction);
  void ZoomValueTo(double v0, double v1);
  // Follow on with the chosen window, values unzoomed.
  void Reset();

  // Between pixels and seconds over a plot `width` pixels wide.
  double TimeAt(double x, double width) const;
  double XOf(double seconds, double width) const;

 private:
  void Apply();
  void SetTime(double t0, double t1);
  void SetValue(double v0, double v1);

  double FT0 = 0;
  double FT1 = 10;
  double FV0 = 0;
  double FV1 = 1;
  double FWindow = 10;
  double FLatest = 0;
  bool FFollow = true;
};
