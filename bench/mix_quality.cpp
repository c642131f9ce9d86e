// mix-quality DIR [REFERENCE [COMPLEXITY [PRE-ROLL [STRETCH]]]]: how the
// mix's encoding keeps the audio. Sums the tracks that DIR/manifest.json
// names at their offsets as the mixer does, encodes the sum once in a single
// pass at libopus complexity REFERENCE (default 10, the mix's encoding before
// it went parallel) and once in stretches on several threads (the
// complexity, pre-roll and stretch seconds given, else the mixer's own),
// decodes both and prints
// their signal-to-noise ratios against the sum: over the whole meeting and
// within 100 ms of each seam, the worst seam, how far the two decodes are
// apart, the seconds each encoding took on the clock and the files' bit rates.
// The two encodings stay in DIR as quality-single.mp4 and quality-stretched.mp4.
// Then how the mixer's sum (at the tracks' rate, resampled once) differs
// from that sum (each track resampled, then summed), before and after
// encoding; the mixer's file stays in DIR as meeting.mp4.
// Holds the whole meeting in memory: meant for minutes, not hours.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "capture/media/audio_file_reader.h"
#include "capture/media/audio_file_writer.h"
#include "capture/media/parallel_encoder.h"
#include "capture/media/resampler.h"
#include "capture/meeting_mixer.h"
#include "capture/mix_stream.h"
#include "records/manifest_store.h"

using namespace zelto;
namespace fs = std::filesystem;

namespace {
std::vector<float> readAll(const fs::path& file) {
    auto reader = media::AudioFileReader::open(file, MeetingMixer::sampleRate);
    std::vector<float> out;
    while (reader && reader->read(out)) {
    }
    return out;
}

double snr(const std::vector<float>& reference, const std::vector<float>& decoded, size_t from, size_t to) {
    double signal = 0, noise = 0;
    to = std::min({to, reference.size(), decoded.size()});
    for (size_t i = from; i < to; ++i) {
        signal += double(reference[i]) * reference[i];
        double d = double(reference[i]) - decoded[i];
        noise += d * d;
    }
    return noise > 0 ? 10 * std::log10(signal / noise) : INFINITY;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 6) {
        std::fprintf(stderr, "usage: mix-quality DIR [REFERENCE [COMPLEXITY [PRE-ROLL [STRETCH]]]]\n");
        return 2;
    }
    const fs::path dir = argv[1];
    auto settings = media::EncoderSettings::opusMix();
    auto layout = MeetingMixer::encoderLayout();
    auto changed = settings;
    settings.complexity = argc > 2 ? std::atoi(argv[2]) : 10;
    if (argc > 3) changed.complexity = std::atoi(argv[3]);
    if (argc > 4) layout.preRollSeconds = std::atof(argv[4]);
    if (argc > 5) layout.stretchSeconds = std::atof(argv[5]);
    try {
        auto manifest = ManifestStore::read(dir);
        std::vector<float> mix;
        for (const auto& track : manifest.tracks) {
            auto samples = readAll(dir / track.file);
            auto offset = size_t(std::llround(track.startOffsetSeconds.value_or(0) * MeetingMixer::sampleRate));
            if (mix.size() < offset + samples.size()) mix.resize(offset + samples.size());
            for (size_t i = 0; i < samples.size(); ++i) mix[offset + i] += samples[i];
        }
        for (auto& s : mix) s = std::clamp(s, -1.0f, 1.0f);

        const fs::path single = dir / "quality-single.mp4", stretched = dir / "quality-stretched.mp4";
        fs::remove(single);
        fs::remove(stretched);
        auto started = std::chrono::steady_clock::now();
        {
            media::AudioFileWriter writer(single, settings);
            writer.write(mix.data(), mix.size());
            writer.finish(false);
        }
        double singleSeconds = seconds(started);
        started = std::chrono::steady_clock::now();
        std::vector<int64_t> seams;
        {
            media::AudioFileWriter writer(stretched, changed);
            media::ParallelEncoder encoder(writer, changed, layout);
            for (size_t at = 0; at < mix.size(); at += MeetingMixer::blockLength)
                encoder.write(mix.data() + at, std::min<size_t>(MeetingMixer::blockLength, mix.size() - at));
            encoder.finish();
            writer.finish(false);
            seams = encoder.seams();
        }
        double stretchedSeconds = seconds(started);
        auto a = readAll(single), b = readAll(stretched);
        const size_t window = MeetingMixer::sampleRate / 10;
        // Windows of 200 ms at each seam, and halfway between seams for
        // comparison: two encodings differ window by window anyway.
        auto compare = [&](const std::vector<size_t>& places, double& single, double& stretches, double& worst) {
            std::vector<float> r, da, db;
            worst = INFINITY;
            for (size_t at : places) {
                if (at < window || at + window > mix.size()) continue;
                double energy = 0;
                for (size_t i = at - window; i < at + window; ++i) {
                    r.push_back(mix[i]);
                    da.push_back(a[i]);
                    db.push_back(b[i]);
                    energy += double(mix[i]) * mix[i];
                }
                // A window in a pause says little.
                if (energy / double(2 * window) > 1e-4)
                    worst = std::min(worst, snr(mix, b, at - window, at + window) - snr(mix, a, at - window, at + window));
            }
            single = snr(r, da, 0, r.size());
            stretches = snr(r, db, 0, r.size());
        };
        std::vector<size_t> atSeams, halfway;
        for (size_t i = 0; i < seams.size(); ++i) {
            atSeams.push_back(size_t(seams[i]));
            halfway.push_back(size_t(seams[i] + ((i + 1 < seams.size() ? seams[i + 1] : int64_t(mix.size())) - seams[i]) / 2));
        }
        double aSeams = 0, bSeams = 0, worst = 0, aMid = 0, bMid = 0, worstMid = 0;
        const int count = int(seams.size());
        compare(atSeams, aSeams, bSeams, worst);
        compare(halfway, aMid, bMid, worstMid);
        auto rate = [&](const fs::path& f) { return double(fs::file_size(f)) * 8 / (double(mix.size()) / 16000) / 1000; };
        std::printf("samples: sum %zu, single %zu, stretched %zu\n", mix.size(), a.size(), b.size());
        std::printf("single pass (complexity %d): SNR %.2f dB, %.2f s, %.1f kbit/s\n",
                    settings.complexity < 0 ? 10 : settings.complexity, snr(mix, a, 0, mix.size()), singleSeconds,
                    rate(single));
        std::printf("stretches (complexity %d, %.2f s pre-roll, %.0f s, %d threads): SNR %.2f dB, %.2f s, %.1f kbit/s\n",
                    changed.complexity < 0 ? 10 : changed.complexity, layout.preRollSeconds, layout.stretchSeconds,
                    layout.threads, snr(mix, b, 0, mix.size()), stretchedSeconds, rate(stretched));
        std::printf("within 100 ms of %d seams: single %.2f dB, stretches %.2f dB, worst window %+.2f dB against single\n",
                    count, aSeams, bSeams, worst);
        std::printf("halfway between seams:   single %.2f dB, stretches %.2f dB, worst window %+.2f dB against single\n",
                    aMid, bMid, worstMid);
        std::printf("single against stretches: %.2f dB apart\n", snr(a, b, 0, a.size()));

        // The mixer sums the tracks at their own rate and resamples the sum
        // once; the sum above resamples each track first, as it did before.
        std::vector<float> wide;
        for (const auto& track : manifest.tracks) {
            auto reader = media::AudioFileReader::open(dir / track.file, MixStream::trackRate);
            std::vector<float> samples;
            while (reader && reader->read(samples)) {
            }
            auto offset = size_t(3 * std::llround(track.startOffsetSeconds.value_or(0) * MeetingMixer::sampleRate));
            if (wide.size() < offset + samples.size()) wide.resize(offset + samples.size());
            for (size_t i = 0; i < samples.size(); ++i) wide[offset + i] += samples[i];
        }
        auto resampler = media::Resampler::make(MixStream::trackRate, MixStream::mixRate);
        std::vector<float> once;
        for (size_t at = 0; at < wide.size(); at += MixStream::blockFrames) {
            size_t n = std::min<size_t>(MixStream::blockFrames, wide.size() - at);
            auto out = resampler->convert(wide.data() + at, n, n / 3 + 256);
            once.insert(once.end(), out.begin(), out.end());
        }
        for (auto out = resampler->drain(4096); !out.empty(); out = resampler->drain(4096))
            once.insert(once.end(), out.begin(), out.end());
        for (auto& v : once) v = std::clamp(v, -1.0f, 1.0f);
        double largest = 0;
        size_t overLsb = 0;
        for (size_t i = 0; i < std::min(once.size(), mix.size()); ++i) {
            double d = std::fabs(double(once[i]) - mix[i]);
            largest = std::max(largest, d);
            if (d > 1.0 / 32768) ++overLsb;
        }
        std::printf("summed then resampled once: %zu samples (%zu before), %.2f dB from resampled then summed, "
                    "largest difference %.2e, %zu samples more than a 16-bit step apart\n",
                    once.size(), mix.size(), snr(mix, once, 0, mix.size()), largest, overLsb);
        fs::remove(dir / MeetingMixer::fileName);
        auto mixed = MeetingMixer::mix(manifest, dir);
        auto c = readAll(mixed.file);
        std::printf("the mixer's file against the stretches of the sum before: %.2f dB apart; "
                    "against the unencoded sum before: %.2f dB (stretches of it: %.2f dB)\n",
                    snr(b, c, 0, b.size()), snr(mix, c, 0, mix.size()), snr(mix, b, 0, mix.size()));
        return a.size() == b.size() && c.size() == mix.size() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mix-quality: %s\n", e.what());
        return 1;
    }
}
