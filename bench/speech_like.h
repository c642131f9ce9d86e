// Speech-like test audio for the benchmarks: voiced syllables (a gliding
// pitch with harmonics shaped by two formants that change each syllable)
// over dark noise, about four syllables a second, in words and pauses. A
// call is two such voices taking turns: the shared schedule gives each
// speaker turns of 2 to 12 s with short gaps and, now and then, a short
// overlap as the listener acknowledges; outside its turns a track holds only
// faint room noise.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace zelto::bench {

// Who speaks when, in meeting seconds; the same for both tracks of a call.
class TurnSchedule {
public:
    explicit TurnSchedule(unsigned seed = 7) : random_(seed) {}

    // True while `speaker` (0 or 1) talks at meeting time `t`; `t` must not go back.
    bool speaking(int speaker, double t) {
        while (t >= turnEnd_) next();
        if (speaker == current_) return t < talkEnd_;
        return t >= nodStart_ && t < nodStart_ + nodLength_;
    }

private:
    void next() {
        current_ = 1 - current_;
        std::uniform_real_distribution<double> talk(2, 12), gap(0.2, 1.0), nod(0.3, 0.8), where(0, 1);
        double start = turnEnd_;
        talkEnd_ = start + talk(random_);
        turnEnd_ = talkEnd_ + gap(random_);
        // One turn in three has the other speaker acknowledge over it.
        nodLength_ = where(random_) < 1.0 / 3 ? nod(random_) : 0;
        nodStart_ = start + (talkEnd_ - start) * where(random_);
    }

    std::mt19937 random_;
    int current_ = 1;
    double talkEnd_ = 0, turnEnd_ = 0, nodStart_ = 0, nodLength_ = 0;
};

// One voice; `pitch` sets it apart (about 120 Hz for a low voice, 210 for a high one).
class SpeechLike {
public:
    SpeechLike(int rate, double pitch, unsigned seed) : rate_(rate), pitch_(pitch), random_(seed) { nextSyllable(); }

    // The next sample, in [-1, 1]; silent but for room noise unless `talking`.
    float next(bool talking) {
        double dt = 1.0 / rate_;
        t_ += dt;
        if (t_ >= syllableEnd_) nextSyllable();
        double into = (t_ - syllableStart_) / (syllableEnd_ - syllableStart_);
        double envelope = talking && kind_ == Kind::voiced ? std::sin(M_PI * into) : 0;
        level_ += (envelope - level_) * 0.002; // a few milliseconds of attack and release
        double f0 = pitch_ * (1 + 0.15 * std::sin(2 * M_PI * 0.7 * t_) + glide_ * into);
        phase_ += f0 * dt;
        phase_ -= std::floor(phase_);
        // sin(k x) by the recurrence sin(k x) = 2 cos(x) sin((k-1) x) - sin((k-2) x).
        double x = 2 * M_PI * phase_, twoCos = 2 * std::cos(x), before = 0, current = std::sin(x), voiced = 0;
        for (int k = 1; k <= 12; ++k) {
            double f = f0 * k;
            double shape = formant(f, f1_, 90) + 0.6 * formant(f, f2_, 140) + 0.05;
            voiced += shape / k * current;
            double following = twoCos * current - before;
            before = current;
            current = following;
        }
        double white = noise_(random_);
        dark_ = 0.95 * dark_ + 0.05 * white;
        double hiss = talking && kind_ == Kind::fricative ? 0.25 * std::sin(M_PI * into) * (white - dark_) : 0;
        return float(0.22 * level_ * voiced + 0.08 * level_ * dark_ + hiss * 0.5 + 0.0015 * dark_);
    }

private:
    static double formant(double f, double centre, double width) {
        double d = (f - centre) / width;
        return 1 / (1 + d * d);
    }
    void nextSyllable() {
        std::uniform_real_distribution<double> length(0.16, 0.32), f1(300, 800), f2(900, 2300), glide(-0.2, 0.2),
            pick(0, 1);
        syllableStart_ = t_;
        syllableEnd_ = t_ + length(random_);
        // Words of a few syllables between short pauses; one syllable in six is a fricative.
        double p = pick(random_);
        kind_ = p < 0.12 ? Kind::pause : p < 0.27 ? Kind::fricative : Kind::voiced;
        f1_ = f1(random_);
        f2_ = f2(random_);
        glide_ = glide(random_);
    }

    int rate_;
    double pitch_;
    std::mt19937 random_;
    std::normal_distribution<double> noise_{0, 1};
    double t_ = 0, syllableStart_ = 0, syllableEnd_ = 0, f1_ = 500, f2_ = 1500, glide_ = 0;
    double phase_ = 0, level_ = 0, dark_ = 0;
    enum class Kind { voiced, fricative, pause } kind_ = Kind::voiced;
};

} // namespace zelto::bench
