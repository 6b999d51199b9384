// Per-frame and per-window measures of the sound: spectra through FFTW,
// periodicity through the normalised autocorrelation.
#include <fftw3.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numeric>

#include "sesortami.h"

namespace corvak::tools::ruruvazed {

namespace {

// Measures of one short frame. flux stays 0 when there is no earlier spectrum to compare with, and
// pitch_hz stays 0 when no correlation peak was found.
struct Frame {
  double energy = 0;  // mean square
  double flatness = 0, centroid = 0, rolloff = 0, low_share = 0, flux = 0;
  double pitch_strength = 0, pitch_hz = 0;
};

// FFTW's planner is not thread-safe; plans are made once under a lock.
std::mutex& planner_lock() {
  static std::mutex m;
  return m;
}

// Holds the FFTW plans and the buffers they are bound to. analyse() overwrites those buffers and
// keeps the last spectrum for flux, so one instance serves one stream, with frames given in time
// order and from one thread at a time. Copying is deleted because two owners would free the same
// plans.
class FrameAnalyser {
 public:
  explicit FrameAnalyser(double rate) : rate_(rate) {
    // A frame is 32 ms: 1536 samples at 48000 Hz, which gives a transform size of 4096. The floor
    // of 64 samples takes over below about 2000 Hz.
    n_ = std::max(64, static_cast<int>(std::lround(0.032 * rate)));
    // The transform is at least twice the frame length. The zero padding keeps the circular
    // autocorrelation from wrapping round into the lags that are read.
    acf_n_ = 1;
    while (acf_n_ < 2 * n_) acf_n_ <<= 1;
    in_ = fftw_alloc_real(acf_n_);
    spec_ = fftw_alloc_complex(acf_n_ / 2 + 1);
    acf_ = fftw_alloc_real(acf_n_);
    std::lock_guard g(planner_lock());
    forward_ = fftw_plan_dft_r2c_1d(acf_n_, in_, spec_, FFTW_ESTIMATE);
    backward_ = fftw_plan_dft_c2r_1d(acf_n_, spec_, acf_, FFTW_ESTIMATE);
    window_.resize(n_);
    for (int i = 0; i < n_; ++i) window_[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / (n_ - 1));
  }
  ~FrameAnalyser() {
    // Destroying a plan touches the planner's shared state too, so it takes the same lock as
    // making one.
    std::lock_guard g(planner_lock());
    fftw_destroy_plan(forward_);
    fftw_destroy_plan(backward_);
    fftw_free(in_);
    fftw_free(spec_);
    fftw_free(acf_);
  }
  FrameAnalyser(const FrameAnalyser&) = delete;
  FrameAnalyser& operator=(const FrameAnalyser&) = delete;

  int length() const { return n_; }
  int hop() const { return n_ / 2; }

  // Reads exactly length() samples from x; the caller guarantees that they exist.
  Frame analyse(const float* x) {
    Frame f;
    double sq = 0;
    for (int i = 0; i < n_; ++i) sq += double(x[i]) * x[i];
    f.energy = sq / n_;

    // Spectrum of the windowed frame, zero-padded to the ACF size.
    std::fill(in_, in_ + acf_n_, 0.0);
    for (int i = 0; i < n_; ++i) in_[i] = x[i] * window_[i];
    fftw_execute(forward_);
    const int bins = acf_n_ / 2 + 1;
    const double hz = rate_ / acf_n_;
    mag_.assign(bins, 0);
    double total = 0, weighted = 0, low = 0, log_sum = 0, lin_sum = 0;
    int flat_bins = 0;
    // Bin 0 is left out, so a constant offset in the signal does not count as low rumble.
    for (int k = 1; k < bins; ++k) {
      double p = spec_[k][0] * spec_[k][0] + spec_[k][1] * spec_[k][1];
      mag_[k] = std::sqrt(p);
      double freq = k * hz;
      total += p;
      weighted += p * freq;
      if (freq < 250) low += p;
      if (freq >= 100 && freq <= 6000) {
        // The small floor keeps the logarithm finite for an empty bin.
        log_sum += std::log(p + 1e-12);
        lin_sum += p + 1e-12;
        ++flat_bins;
      }
    }
    // A nearly silent frame keeps zeros here and leaves prev_mag_ alone, so the next audible frame
    // is compared with the last audible one.
    if (total > 1e-12) {
      f.centroid = weighted / total;
      f.low_share = low / total;
      double acc = 0;
      for (int k = 1; k < bins; ++k) {
        acc += mag_[k] * mag_[k];
        if (acc >= 0.85 * total) {
          f.rolloff = k * hz;
          break;
        }
      }
      // Geometric mean over arithmetic mean: near 1 when the bins are equal, near 0 when a few
      // dominate.
      if (flat_bins > 0) f.flatness = std::exp(log_sum / flat_bins) / (lin_sum / flat_bins);
      // Spectral change against the previous frame, on unit-norm magnitudes.
      double norm = std::sqrt(total);
      if (!prev_mag_.empty()) {
        double d = 0;
        for (int k = 1; k < bins; ++k) {
          double diff = mag_[k] / norm - prev_mag_[k];
          d += diff * diff;
        }
        // Both spectra have unit norm, so a change of loudness alone gives 0. The largest possible
        // value is 2, for spectra that share no bins.
        f.flux = d;
      }
      prev_mag_.assign(bins, 0);
      for (int k = 1; k < bins; ++k) prev_mag_[k] = mag_[k] / norm;
    }

    // Periodicity: autocorrelation of the unwindowed frame through |X|^2.
    if (f.energy > 1e-8) {
      // This pass reuses in_ and spec_, so it has to come after the spectral measures, which no
      // longer need them.
      std::fill(in_, in_ + acf_n_, 0.0);
      double mean = 0;
      for (int i = 0; i < n_; ++i) mean += x[i];
      mean /= n_;
      for (int i = 0; i < n_; ++i) in_[i] = x[i] - mean;
      fftw_execute(forward_);
      // The inverse transform of the power spectrum is the autocorrelation. FFTW leaves it
      // unscaled, and dividing by r0 below cancels that factor.
      for (int k = 0; k < bins; ++k) {
        spec_[k][0] = spec_[k][0] * spec_[k][0] + spec_[k][1] * spec_[k][1];
        spec_[k][1] = 0;
      }
      fftw_execute(backward_);
      double r0 = acf_[0];
      // The lags cover pitches from 1000 down to 70 Hz, which is 48 to 685 samples at 48000 Hz.
      // The limit n_ - 2 keeps the divisor for lag + 1 at 1 or more.
      int lag_min = std::max(2, static_cast<int>(rate_ / 1000)),
          lag_max = std::min(n_ - 2, static_cast<int>(rate_ / 70));
      // Only true peaks count: smooth noise has a high but falling
      // correlation. The first peak near the best one is the period; the
      // later ones are its multiples.
      std::vector<std::pair<int, double>> peaks;
      double best = 0;
      for (int lag = lag_min; lag <= lag_max; ++lag) {
        // Unbiased: a longer lag overlaps fewer samples.
        double r = acf_[lag] / r0 * n_ / (n_ - lag);
        double before = acf_[lag - 1] / r0 * n_ / (n_ - lag + 1),
               after = acf_[lag + 1] / r0 * n_ / (n_ - lag - 1);
        // Strict on the left and loose on the right, so a peak of two equal samples is counted
        // once.
        if (r > before && r >= after) {
          peaks.emplace_back(lag, r);
          best = std::max(best, r);
        }
      }
      int best_lag = 0;
      for (const auto& [lag, r] : peaks) {
        // With peaks of 0.93 at lag 100 and 0.95 at lag 200 the bar is 0.855, so lag 100 wins.
        // Taking the highest peak would report half the pitch. The strength then becomes that of
        // the chosen peak.
        if (r >= 0.9 * best) {
          best_lag = lag;
          best = r;
          break;
        }
      }
      f.pitch_strength = std::clamp(best, 0.0, 1.0);
      if (best_lag > 0) {
        // Parabolic peak: whole-sample lags alone would make a steady tone
        // look unsteady at high pitches.
        auto r_at = [&](int lag) { return acf_[lag] / r0 * n_ / (n_ - lag); };
        double a = r_at(best_lag - 1), b = r_at(best_lag), c = r_at(best_lag + 1);
        double denom = a - 2 * b + c;
        // For a = 0.8, b = 0.9, c = 0.85 the shift is 0.5 * -0.05 / -0.15, about 0.17 of a sample
        // towards the stronger neighbour. A flat top has no usable curvature and gets no shift.
        double delta = std::abs(denom) > 1e-12 ? std::clamp(0.5 * (a - c) / denom, -0.5, 0.5) : 0.0;
        f.pitch_hz = rate_ / (best_lag + delta);
      }
    }
    return f;
  }

 private:
  double rate_;
  int n_ = 0, acf_n_ = 0;
  double* in_ = nullptr;
  fftw_complex* spec_ = nullptr;
  double* acf_ = nullptr;
  fftw_plan forward_{}, backward_{};
  std::vector<double> window_, mag_, prev_mag_;
};

// Frames under this strength are left out of the mean, so a window's pitch_strength is either 0 or
// at least 0.6.
constexpr double kVoicedStrength = 0.6;

// The caller keeps first + count within frames. A count of 0 returns all zeros, and classify()
// gives no label to an rms of 0.
Olcumler window_measures(const std::vector<Frame>& frames, size_t first, size_t count,
                         double frame_rate) {
  Olcumler m;
  if (count == 0) return m;
  double energy = 0;
  for (size_t i = first; i < first + count; ++i) energy += frames[i].energy;
  m.rms = std::sqrt(energy / count);
  const double gate =
      std::max(1e-7, energy / count * 0.01);  // frames 20 dB under the mean are pauses
  double w_sum = 0, flat = 0, cen = 0, roll = 0, low = 0, flux = 0;
  std::vector<double> level_db;
  int voiced = 0, pairs = 0, steady = 0;
  double strength = 0;
  double prev_pitch = 0;
  for (size_t i = first; i < first + count; ++i) {
    const Frame& f = frames[i];
    level_db.push_back(10 * std::log10(f.energy + 1e-10));
    // A pause adds nothing to the spectral means but still counts in level_spread and in the
    // divisor of voiced. Clearing prev_pitch stops notes on either side of it from being compared.
    if (f.energy < gate) {
      prev_pitch = 0;
      continue;
    }
    double w = 1;  // active frames weigh alike: loudness must not decide the kind
    w_sum += w;
    flat += w * f.flatness;
    cen += w * f.centroid;
    roll += w * f.rolloff;
    low += w * f.low_share;
    flux += w * f.flux;
    if (f.pitch_strength >= kVoicedStrength) {
      ++voiced;
      strength += f.pitch_strength;
      if (prev_pitch > 0) {
        ++pairs;
        // log2 gives octaves, and 1/72 octave is a sixth of a semitone. From 440 Hz, a step to 444
        // Hz (0.0131) is steady, and one to 445 Hz (0.0163) is not.
        if (std::abs(std::log2(f.pitch_hz / prev_pitch)) < 1.0 / 72) ++steady;
      }
      prev_pitch = f.pitch_hz;
    } else {
      prev_pitch = 0;
    }
  }
  if (w_sum > 0) {
    m.flatness = flat / w_sum;
    m.centroid = cen / w_sum;
    m.rolloff = roll / w_sum;
    m.low_share = low / w_sum;
    m.flux = flux / w_sum;
  }
  m.voiced = double(voiced) / count;
  m.pitch_strength = voiced ? strength / voiced : 0;
  m.pitch_steady = pairs ? double(steady) / pairs : 0;
  double mean_db = std::accumulate(level_db.begin(), level_db.end(), 0.0) / level_db.size();
  double var_db = 0;
  for (double d : level_db) var_db += (d - mean_db) * (d - mean_db);
  m.level_spread = std::sqrt(var_db / level_db.size());

  // Syllabic modulation: the envelope's spectrum, 2-8 Hz against 0.5-16 Hz.
  std::vector<double> env;
  for (size_t i = first; i < first + count; ++i) env.push_back(std::sqrt(frames[i].energy));
  double env_mean = std::accumulate(env.begin(), env.end(), 0.0) / env.size();
  double band = 0, all = 0;
  const size_t n = env.size();
  // A direct transform is enough for so few bins: a 1.5 s window of 94 frames has steps of about
  // 0.66 Hz and stops after 24 of them. Fewer than 4 frames give no bins, and modulation stays 0.
  for (size_t k = 1; k < n / 2; ++k) {
    double freq = k * frame_rate / n;
    if (freq > 16) break;
    double re = 0, im = 0;
    for (size_t t = 0; t < n; ++t) {
      double a = 2 * M_PI * k * t / n;
      re += (env[t] - env_mean) * std::cos(a);
      im -= (env[t] - env_mean) * std::sin(a);
    }
    double p = re * re + im * im;
    all += p;
    if (freq >= 2 && freq <= 8) band += p;
  }
  m.modulation = all > 0 ? band / all : 0;
  return m;
}

}  // namespace

// Frames are measured once for the whole clip and each window is a slice of that list, so
// overlapping windows share the work. overlap must stay below 1, or the window start would never
// advance.
Analiz analyse_samples(const std::vector<float>& samples, double rate, double window_s,
                       double overlap) {
  Analiz a;
  FrameAnalyser fa(rate);
  std::vector<Frame> frames;
  for (size_t start = 0; start + fa.length() <= samples.size(); start += fa.hop()) {
    frames.push_back(fa.analyse(samples.data() + start));
  }
  const double frame_rate = rate / fa.hop();
  const double duration = samples.size() / rate;
  const double hop_s = window_s * (1 - overlap);
  for (int k = 0;; ++k) {
    // Multiplying by k avoids adding up rounding errors. A 4 s clip with 1.5 s windows at half
    // overlap gets starts 0, 0.75, 1.5 and 2.25. A clip shorter than one window gets none.
    double start = k * hop_s;
    if (start + window_s > duration + 1e-9) break;
    size_t first = static_cast<size_t>(std::lround(start * frame_rate));
    size_t count = static_cast<size_t>(std::lround(window_s * frame_rate));
    if (first >= frames.size()) break;
    // Frames are longer than their hop, so the list ends slightly before the clip does and the
    // last window may hold fewer frames.
    count = std::min(count, frames.size() - first);
    a.windows.emplace_back(start, window_measures(frames, first, count, frame_rate));
  }
  return a;
}

std::expected<Analiz, std::string> analyse_file(const std::string& path, double window_s,
                                                double overlap) {
  SF_INFO info{};
  SNDFILE* raw = sf_open(path.c_str(), SFM_READ, &info);
  if (!raw) return std::unexpected(std::string(sf_strerror(nullptr)));
  std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(raw, sf_close);
  // Checked before the channel count sizes the block buffer and divides the mix.
  if (info.channels < 1 || info.samplerate < 4000 || info.samplerate > 384000) {
    return std::unexpected("unsupported audio: " + std::to_string(info.channels) + " channels at " +
                           std::to_string(info.samplerate) + " Hz");
  }
  // Mixed down to mono as it is read; a truncated file ends where its data ends.
  std::vector<float> mono;
  std::vector<float> block(static_cast<size_t>(4096) * info.channels);
  while (true) {
    sf_count_t got = sf_readf_float(file.get(), block.data(), 4096);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      double s = 0;
      for (int c = 0; c < info.channels; ++c)
        s += block[static_cast<size_t>(i) * info.channels + c];
      float v = static_cast<float>(s / info.channels);
      // Float files can hold NaN or values beyond full scale. A single NaN would spread through
      // the sums of every window containing it, so it becomes silence.
      mono.push_back(std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f);
    }
  }
  return analyse_samples(mono, info.samplerate, window_s, overlap);
}

}  // namespace corvak::tools::ruruvazed
