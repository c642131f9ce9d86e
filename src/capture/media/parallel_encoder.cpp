#include "capture/media/parallel_encoder.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "capture/media/ffmpeg_error.h"

namespace zelto::media {

namespace {

struct PacketList {
    std::vector<AVPacket*> packets;
    PacketList() = default;
    PacketList(const PacketList&) = delete;
    PacketList& operator=(const PacketList&) = delete;
    ~PacketList() {
        for (auto*& p : packets) av_packet_free(&p);
    }
};

// One stretch: its samples with the pre-roll before them, then its packets.
struct Stretch {
    int64_t feedStart = 0;  // timeline frame of samples[0]
    size_t bodyStart = 0;   // index of the first sample past the pre-roll
    size_t dropPackets = 0; // the pre-roll's
    bool last = false;
    std::vector<float> samples;
    PacketList encoded;
    bool done = false;
    std::exception_ptr error;
};

} // namespace

struct ParallelEncoder::State {
    AudioFileWriter& writer;
    EncoderSettings settings;
    int64_t frameSize = 1; // samples per packet
    int64_t stretchFrames = 0;
    int64_t preRollFrames = 0;
    size_t maxPending = 0;

    int64_t searchFrames = 0;
    std::vector<int64_t> seams;

    // The producer's stretch being filled.
    std::unique_ptr<Stretch> current;
    int64_t currentBody() const { return int64_t(current->samples.size() - current->bodyStart); }

    std::mutex mu;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Stretch>> pending; // in timeline order, until written
    std::deque<std::shared_ptr<Stretch>> jobs;    // waiting for a worker
    bool stopping = false;
    std::vector<std::thread> workers;

    State(AudioFileWriter& w, const EncoderSettings& s) : writer(w), settings(s) {}

    void work() {
        for (;;) {
            std::shared_ptr<Stretch> job;
            {
                std::unique_lock lock(mu);
                changed.wait(lock, [&] { return stopping || !jobs.empty(); });
                if (stopping) return;
                job = jobs.front();
                jobs.pop_front();
            }
            try {
                encode(*job);
            } catch (...) {
                job->error = std::current_exception();
            }
            {
                std::lock_guard lock(mu);
                job->done = true;
            }
            changed.notify_all();
        }
    }

    void encode(Stretch& stretch) {
        AudioEncoder encoder(settings);
        size_t seen = 0;
        const AudioEncoder::Sink keep = [&](AVPacket* packet) {
            if (seen++ < stretch.dropPackets) return;
            AVPacket* copy = av_packet_clone(packet);
            if (!copy) throwFfmpeg(AVERROR(ENOMEM), "packet");
            // The encoder counted from the first sample it took.
            if (copy->pts != AV_NOPTS_VALUE) copy->pts += stretch.feedStart;
            if (copy->dts != AV_NOPTS_VALUE) copy->dts += stretch.feedStart;
            stretch.encoded.packets.push_back(copy);
        };
        encoder.write(stretch.samples.data(), stretch.samples.size(), keep);
        // A stretch that is not the last ends on a whole packet: the next one
        // carries on from there, so this encoder's tail is not wanted.
        if (stretch.last) encoder.flush(keep);
        std::vector<float>().swap(stretch.samples);
    }

    // Hands the finished stretches at the head to the writer, in order; with
    // `all`, waits for every stretch. Rethrows a stretch's failure.
    void drain(bool all) {
        for (;;) {
            std::shared_ptr<Stretch> head;
            {
                std::unique_lock lock(mu);
                changed.wait(lock, [&] {
                    return pending.empty() || pending.front()->done || (!all && pending.size() < maxPending);
                });
                if (pending.empty() || !pending.front()->done) return;
                head = pending.front();
                pending.pop_front();
            }
            if (head->error) std::rethrow_exception(head->error);
            for (AVPacket* packet : head->encoded.packets) writer.writePacket(packet);
        }
    }

    void submit(bool last) {
        std::shared_ptr<Stretch> stretch(std::move(current));
        stretch->last = last;
        if (workers.empty()) {
            // No threads of its own: the stretch is encoded by the caller.
            encode(*stretch);
            for (AVPacket* packet : stretch->encoded.packets) writer.writePacket(packet);
            return;
        }
        {
            std::lock_guard lock(mu);
            pending.push_back(stretch);
            jobs.push_back(stretch);
        }
        changed.notify_all();
        drain(false);
    }

    // Where to end the full stretch: at the packet boundary in its last part
    // with the least sound around it. The next encoder takes over there with
    // its own idea of what the decoder holds (its prediction and pitch
    // history), which differs a little from what the decoder got: in a
    // pause that difference has little to carry over.
    int64_t quietestCut() const {
        const float* body = current->samples.data() + current->bodyStart;
        const int64_t from = stretchFrames - searchFrames;
        const int64_t packets = searchFrames / frameSize;
        std::vector<double> energy(static_cast<size_t>(packets));
        for (int64_t p = 0; p < packets; ++p) {
            const float* at = body + from + p * frameSize;
            double sum = 0;
            for (int64_t i = 0; i < frameSize; ++i) sum += double(at[i]) * at[i];
            energy[size_t(p)] = sum;
        }
        // Three packets (60 ms at 16 kHz) on either side of the cut.
        constexpr int64_t side = 3;
        int64_t best = stretchFrames;
        double quietest = INFINITY;
        for (int64_t cut = side; cut + side <= packets; ++cut) {
            double around = 0;
            for (int64_t p = cut - side; p < cut + side; ++p) around += energy[size_t(p)];
            if (around < quietest) {
                quietest = around;
                best = from + cut * frameSize;
            }
        }
        return best;
    }

    // Hands over the full stretch, up to its cut, and starts the next one
    // there, with the pre-roll before it.
    void cut() {
        std::vector<float>& samples = current->samples;
        const size_t at = current->bodyStart + size_t(quietestCut());
        auto next = std::make_unique<Stretch>();
        next->feedStart = current->feedStart + int64_t(at) - preRollFrames;
        next->bodyStart = size_t(preRollFrames);
        next->dropPackets = size_t(preRollFrames / frameSize);
        next->samples.reserve(size_t(preRollFrames + stretchFrames));
        next->samples.assign(samples.begin() + std::ptrdiff_t(at) - preRollFrames, samples.end());
        samples.resize(at);
        seams.push_back(next->feedStart + preRollFrames);
        submit(false);
        current = std::move(next);
    }
};

ParallelEncoder::ParallelEncoder(AudioFileWriter& writer, const EncoderSettings& settings, const Layout& layout)
    : state_(std::make_unique<State>(writer, settings)) {
    State& s = *state_;
    // Stretches and pre-roll are whole packets, so that every encoder's
    // packets fall on the same grid.
    const int unit = AudioEncoder(settings).frameSize();
    auto packets = [&](double seconds) {
        return std::max<int64_t>(0, std::llround(seconds * settings.sampleRate / unit)) * unit;
    };
    s.frameSize = unit;
    // The cut falls in the last fifth of a stretch, which is long enough
    // for that and for the pre-roll taken from it.
    s.stretchFrames = std::max<int64_t>(10 * unit, packets(layout.stretchSeconds));
    s.searchFrames = s.stretchFrames / 5 / unit * unit;
    s.preRollFrames = std::min(packets(layout.preRollSeconds), s.stretchFrames / 2 / unit * unit);
    s.current = std::make_unique<Stretch>();
    s.current->samples.reserve(size_t(s.stretchFrames));
    addThreads(layout.threads);
}

void ParallelEncoder::addThreads(int threads) {
    State& s = *state_;
    if (!s.workers.empty() || threads <= 0) return;
    // Each worker busy with one stretch and one more waiting: enough to keep
    // them all at work while the producer fills the next.
    s.maxPending = size_t(threads) + 1;
    for (int i = 0; i < threads; ++i) {
        try {
            s.workers.emplace_back([&s] { s.work(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked for still encode it all.
            if (s.workers.empty()) throw;
            break;
        }
    }
}

ParallelEncoder::~ParallelEncoder() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mu);
        s.stopping = true;
    }
    s.changed.notify_all();
    for (auto& worker : s.workers) worker.join();
}

void ParallelEncoder::write(const float* samples, size_t count) {
    State& s = *state_;
    while (count > 0) {
        if (s.currentBody() == s.stretchFrames) s.cut();
        auto take = size_t(std::min<int64_t>(int64_t(count), s.stretchFrames - s.currentBody()));
        s.current->samples.insert(s.current->samples.end(), samples, samples + take);
        samples += take;
        count -= take;
    }
}

const std::vector<int64_t>& ParallelEncoder::seams() const { return state_->seams; }

void ParallelEncoder::finish() {
    State& s = *state_;
    if (s.currentBody() > 0) s.submit(true);
    s.drain(true);
}

} // namespace zelto::media

