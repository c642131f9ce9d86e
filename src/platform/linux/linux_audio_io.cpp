#include "platform/linux/linux_audio_io.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/linux/linux_app_registry.h"
#include "platform/linux/linux_audio_hardware.h"
#include "platform/linux/pulse_connection.h"
#include "platform/linux/stream_stamps.h"
#include "platform/linux/tap_mixer.h"
#include "support/log.h"

namespace zelto {

namespace {

uint64_t ticks(double seconds) { return seconds > 0 ? uint64_t(std::llround(seconds * 1e9)) : 0; }

void destroyStream(pa_stream*& stream) {
    if (!stream) return;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_suspended_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

bool streamDead(pa_stream* stream) {
    if (!stream) return true;
    auto state = pa_stream_get_state(stream);
    return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
}

// Reads what a recording stream has, chunk by chunk; a hole (audio the
// server dropped) is reported as a chunk without data.
template <typename F>
void readAll(pa_stream* stream, F&& take) {
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        take(static_cast<const float*>(data), bytes / sizeof(float));
        pa_stream_drop(stream);
    }
}

// Sample buffers on their way to a queue come back here once read, so that
// a steady capture allocates none.
class BufferPool {
public:
    std::vector<float> take() {
        std::lock_guard lock(mu_);
        if (free_.empty()) return {};
        auto buffer = std::move(free_.back());
        free_.pop_back();
        return buffer;
    }
    void give(std::vector<float> buffer) {
        buffer.clear();
        std::lock_guard lock(mu_);
        if (free_.size() < kept) free_.push_back(std::move(buffer));
    }

private:
    static constexpr size_t kept = 8;
    std::mutex mu_;
    std::vector<std::vector<float>> free_;
};

// A recording stream's reads, each part between the server's holes handed
// on with when its first frame was captured: by its place in the stream
// (see StreamStamps). Reads that may follow a loss wait here until the
// stream tells, and meanwhile the server is asked what it still holds of the
// stream. What came before a hole is not continuous with what follows it,
// so each part goes on its own.
class StampedReads {
public:
    using Send = std::function<void(std::vector<float> samples, double at)>;
    // `send` takes each part placed, on the connection's thread.
    StampedReads(double rate, uint32_t channels, const Clock& clock, Send send)
        : stamps_(rate), rate_(rate), channels_(channels), clock_(&clock),
          send_([send = std::move(send)](std::vector<float> samples, double at) {
              // Nothing to place is nothing to hand on.
              if (!samples.empty()) send(std::move(samples), at);
          }) {}
    ~StampedReads() {
        if (asking_) pa_operation_cancel(asking_);
        if (asking_) pa_operation_unref(asking_);
    }
    StampedReads(const StampedReads&) = delete;
    StampedReads& operator=(const StampedReads&) = delete;

    // Reads what the server has.
    void read(pa_stream* s, double arrival, BufferPool& pool) {
        parts_.clear();
        int64_t frames = 0;
        auto buffer = pool.take();
        int64_t bufferAt = 0;
        auto cut = [&] {
            if (!buffer.empty()) parts_.push_back({bufferAt, std::exchange(buffer, pool.take())});
        };
        readAll(s, [&](const float* samples, size_t count) {
            if (samples) {
                if (buffer.empty()) bufferAt = frames;
                buffer.insert(buffer.end(), samples, samples + count);
            } else {
                cut();
            }
            frames += int64_t(count / channels_);
        });
        cut();
        pool.give(std::move(buffer));
        if (frames == 0) return;
        const int64_t id = next_++;
        stamps_.read(id, arrival, frames, placed_);
        if (stamps_.holding() && (placed_.empty() || placed_.back().id != id)) held_.push_back({id, std::move(parts_)});
        sendPlaced(id);
        askQueue(s);
    }
    // No read came for a while: reads that waited may be placed now.
    void quiet(double now) {
        stamps_.quiet(now, placed_);
        sendPlaced(-1);
    }
    // The source stopped (suspended): a loss that follows begins here.
    void stopped() { stamps_.stopped(); }
    // Reads wait to be placed.
    bool holding() const { return stamps_.holding(); }

private:
    struct Part {
        int64_t offset; // frames from the read's first
        std::vector<float> samples;
    };
    struct Held {
        int64_t id;
        std::vector<Part> parts;
    };
    // While reads wait, what the server still holds of the stream tells a
    // backlog (a busy server hands over late what it keeps) from a loss.
    void askQueue(pa_stream* s) {
        if (asking_ || !stamps_.wantsQueue()) return;
        asking_ = pa_stream_update_timing_info(
            s,
            [](pa_stream* s, int success, void* data) {
                auto* self = static_cast<StampedReads*>(data);
                pa_operation_unref(self->asking_);
                self->asking_ = nullptr;
                const pa_timing_info* timing = success ? pa_stream_get_timing_info(s) : nullptr;
                if (!timing || timing->write_index_corrupt || timing->read_index_corrupt) return;
                const auto frameBytes = int64_t(sizeof(float) * self->channels_);
                const int64_t pending = std::max<int64_t>(timing->write_index - timing->read_index, 0) / frameBytes;
                self->stamps_.queued(self->clock_->host(), pending, self->placed_);
                self->sendPlaced(-1);
            },
            this);
    }

    // Sends the reads the stamps placed: the one just read, or those that waited.
    void sendPlaced(int64_t current) {
        for (auto& p : placed_) {
            std::vector<Part>* of = &parts_;
            if (p.id != current) {
                if (held_.empty() || held_.front().id != p.id) continue;
                of = &held_.front().parts;
            }
            for (auto& part : *of) {
                const auto frames = int64_t(part.samples.size() / channels_);
                const auto cuts = StreamStamps::stretches(p, part.offset, frames, rate_);
                if (cuts.size() == 1 && cuts[0].from == 0 && cuts[0].to == frames) {
                    send_(std::move(part.samples), cuts[0].at);
                    continue;
                }
                // What the source captured before the loss and after it.
                const auto sample = [&](int64_t frame) { return part.samples.begin() + std::ptrdiff_t(frame * channels_); };
                for (const auto& cut : cuts) send_(std::vector<float>(sample(cut.from), sample(cut.to)), cut.at);
            }
            of->clear();
            if (p.id != current) held_.pop_front();
        }
        placed_.clear();
    }

    StreamStamps stamps_;
    double rate_;
    uint32_t channels_;
    const Clock* clock_;
    Send send_;
    pa_operation* asking_ = nullptr; // what the server holds, asked
    int64_t next_ = 0;
    std::vector<Part> parts_;                  // the read at hand, reused
    std::deque<Held> held_;                    // reads that wait
    std::vector<StreamStamps::Placed> placed_; // reused
};

} // namespace

// The server side of a running procedure; touched with the connection's lock.
struct LinuxAudioIO::Capture {
    struct Monitor {
        Capture* capture = nullptr;
        uint32_t input = 0;
        std::string source; // the monitor source the stream records
        pa_stream* stream = nullptr;
        double madeAt = 0;
        bool delivered = false; // this stream has (a move makes a new one)
        std::optional<StampedReads> reads; // made with the stream
    };
    // A playback stream the tap holds, as the server last described it.
    struct Held {
        std::string source; // its sink's monitor source
        bool corked = false;
        double heardAt = 0; // when its audio last arrived, or it started to play
        bool fed = false;    // its audio has been placed in the mix
        int64_t starved = 0; // frames the mix has been short of it, in a row
        bool pausedSinceAudio = false; // corked since its audio last came
    };

    std::shared_ptr<PulseConnection> connection;
    std::shared_ptr<Executor> queue;
    std::shared_ptr<const AudioIOBlock> block;
    const Clock* clock = nullptr;
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
    uint32_t channels = 1;
    double rate = tapRate;

    pa_stream* microphone = nullptr;
    std::optional<StampedReads> microphoneReads; // made with the stream, at its rate
    pa_time_event* microphoneTimer = nullptr;      // while its reads wait

    bool tap = false;
    bool global = false;
    std::set<int32_t> pids;
    int32_t ownPid = int32_t(::getpid());
    // The application that started the helper: its own sounds are no meeting's.
    std::optional<ParentProcesses> parent;
    std::map<uint32_t, Held> held;
    std::map<uint32_t, std::unique_ptr<Monitor>> monitors;
    // A corked recording stream on every output's monitor, by monitor source
    // (see standBy).
    std::map<std::string, pa_stream*> standing;
    TapMixer mixer{size_t(tapBacklog * tapRate), size_t(tapBacklogAtMost * tapRate)};
    std::vector<uint32_t> waiting;   // the streams the mix waits for, reused
    pa_time_event* timer = nullptr;
    double startHost = 0;
    double lastTickAt = 0;
    double waitInFullUntil = 0; // after the helper was held off: see tick
    double aliveAt = 0;         // when the tap last said it was alive without audio
    int64_t emitted = 0;
    int64_t lost = 0; // frames lost and not yet reported
    std::shared_ptr<BufferPool> pool = std::make_shared<BufferPool>();

    void deliver(std::vector<float> samples, uint64_t hostTime, uint32_t lostFrames = 0) {
        queue->post([running = running, block = block, pool = pool, data = std::move(samples), hostTime,
                     channels = channels, lostFrames]() mutable {
            if (running->load()) {
                AudioBufferList buffers = {
                    AudioBuffer{channels, uint32_t(data.size() * sizeof(float)), data.data(), lostFrames}};
                (*block)(buffers, hostTime);
            }
            pool->give(std::move(data));
        });
    }

    // The source delivers, but what it delivered waits to be placed: an
    // empty buffer says so, so that the source is not taken for stalled.
    void deliverAlive(double at) {
        queue->post([running = running, block = block, channels = channels, hostTime = ticks(at)] {
            static float none = 0;
            if (running->load()) (*block)(AudioBufferList{AudioBuffer{channels, 0, &none, 0}}, hostTime);
        });
    }

    // What the server has for the microphone, each part stamped with when
    // it was captured.
    void readMicrophone(pa_stream* s) {
        const double now = clock->host();
        microphoneReads->read(s, now, *pool);
        if (!microphoneReads->holding()) return;
        deliverAlive(now);
        armMicrophoneTimer(StreamStamps::wholeAfter);
    }

    // While reads wait, a source that falls quiet places them too.
    void armMicrophoneTimer(double in) {
        struct timeval next;
        pa_gettimeofday(&next);
        pa_timeval_add(&next, pa_usec_t(in * PA_USEC_PER_SEC));
        if (microphoneTimer) {
            connection->api()->time_restart(microphoneTimer, &next);
            return;
        }
        microphoneTimer = connection->api()->time_new(
            connection->api(), &next,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
                auto* c = static_cast<Capture*>(data);
                c->microphoneReads->quiet(c->clock->host());
                if (c->microphoneReads->holding()) c->armMicrophoneTimer(4 * StreamStamps::wholeAfter);
            },
            this);
    }

    bool startMicrophone(const std::string& source) {
        pa_context* c = connection->context();
        if (!c) return false;
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(rate), uint8_t(channels)};
        if (!pa_sample_spec_valid(&spec)) return false;
        microphoneReads.emplace(rate, channels, *clock,
                                [this](std::vector<float> samples, double at) { deliver(std::move(samples), ticks(at)); });
        microphone = pa_stream_new(c, "Meeting microphone", &spec, nullptr);
        if (!microphone) return false;
        pa_stream_set_read_callback(
            microphone, [](pa_stream* s, size_t, void* data) { static_cast<Capture*>(data)->readMicrophone(s); },
            this);
        pa_stream_set_suspended_callback(
            microphone,
            [](pa_stream* s, void* data) {
                auto* c = static_cast<Capture*>(data);
                if (pa_stream_is_suspended(s) == 1) c->microphoneReads->stopped();
            },
            this);
        pa_buffer_attr attr{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1),
                            uint32_t(pa_usec_to_bytes(pa_usec_t(microphoneFragment * PA_USEC_PER_SEC), &spec))};
        // A source that goes away ends the stream instead of moving it
        // elsewhere.
        auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(microphone, source.c_str(), &attr, flags) < 0) {
            destroyStream(microphone);
            return false;
        }
        return true;
    }

    void startTap() {
        startHost = clock->host();
        struct timeval tv;
        pa_gettimeofday(&tv);
        pa_timeval_add(&tv, pa_usec_t(tapInterval * PA_USEC_PER_SEC));
        timer = connection->api()->time_new(
            connection->api(), &tv,
            [](pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* data) {
                static_cast<Capture*>(data)->tick();
                struct timeval next;
                pa_gettimeofday(&next);
                pa_timeval_add(&next, pa_usec_t(tapInterval * PA_USEC_PER_SEC));
                api->time_restart(e, &next);
            },
            this);
    }

    // Mixes what is due; `least` frames at the least, so that streams
    // delivering one after another do not each send a sliver.
    void tick(int64_t least = 1) {
        const double now = clock->host();
        // The helper (or this loop) was held off the processor: nothing could
        // be heard meanwhile, and what the streams sent waits to be read.
        // Their silence while it was away says nothing, and for a moment the
        // mix waits for them in full, so that their backlog keeps its time.
        if (lastTickAt > 0 && now - lastTickAt > tapStalledAfter) {
            const double away = now - lastTickAt;
            for (auto& [input, h] : held)
                if (h.heardAt <= lastTickAt) h.heardAt = std::min(h.heardAt + away, now);
            waitInFullUntil = now + tapWait;
            lastTickAt = now;
            return;
        }
        lastTickAt = now;
        remakeDeadMonitors(now);
        // A monitor fallen quiet while its reads wait places them.
        for (auto& [input, m] : monitors)
            if (m->reads && m->reads->holding()) m->reads->quiet(now);
        const int64_t due = std::llround((now - startHost - tapLag) * rate) - emitted;
        if (due < std::max<int64_t>(least, 1)) return;
        // A playing stream whose audio is late (the helper or the server was
        // held off the processor) holds the mix back, up to a bound, so that
        // its audio keeps its time instead of being shifted after zeros. One
        // not heard for longer than that is not late but quiet (its output
        // suspended): what it sends next is new audio. A stream new to the
        // mix holds it back until its first block is placed, up to its start's
        // bound: a busy machine makes its monitor and places that block late,
        // and the mix run past it would put it after zeros, the whole stream
        // late.
        waiting.clear();
        for (auto& [input, h] : held) {
            auto m = monitors.find(input);
            if (h.corked || m == monitors.end()) continue;
            const bool late = h.fed ? now - h.heardAt < tapLag + tapWait
                                    : now - std::max(h.heardAt, m->second->madeAt) < tapResumeAtMost;
            if (late) waiting.push_back(input);
        }
        // A stream whose backlog is still being read and placed (its reads
        // wait, or what came so far lies well behind) is waited for in full
        // while it keeps delivering: a busy machine or server hands a
        // backlog over slowly, and its audio keeps its time however long
        // that takes.
        const int64_t behind = due - std::llround(tapWait * rate);
        bool placing = false;
        for (auto input : waiting)
            placing = placing || monitors.at(input)->reads->holding() || int64_t(mixer.queued(input)) < behind;
        const auto atLeast = now < waitInFullUntil || placing ? 0 : std::max<int64_t>(behind, 0);
        const auto n = int64_t(mixer.mixable(size_t(due), size_t(atLeast), waiting));
        // Meanwhile the tap is alive, not stalled.
        if (n == 0 && placing && !deaf(now) && now - aliveAt >= tapStalledAfter) {
            aliveAt = now;
            deliverAlive(now);
        }
        if (n == 0) return;
        const double first = startHost + double(emitted) / rate;
        emitted += n;
        countStarved(n);
        auto samples = pool->take();
        mixer.pull(size_t(n), samples);
        // A tap that has lost a stream it holds delivers nothing, so that its
        // track reports no frames (and the capture rebuilds it) instead of
        // recording silence as if all were well.
        if (!deaf(now)) {
            deliver(std::move(samples), ticks(first), uint32_t(std::min<int64_t>(lost, UINT32_MAX)));
            lost = 0;
        } else {
            pool->give(std::move(samples));
        }
    }

    // Before `due` frames are mixed: a playing stream that has been heard and
    // has less than that waiting is short; once it is heard again, a shortage
    // longer than a moment was audio lost (the mix holds silence for it).
    void countStarved(int64_t due) {
        for (auto& [input, h] : held) {
            // Nothing has come since it paused: a resumed stream's wait for
            // its output to play again is its start, not a loss.
            if (h.corked || !h.fed || h.pausedSinceAudio) continue;
            const auto queued = int64_t(mixer.queued(input));
            if (queued < due) {
                h.starved += due - queued;
                continue;
            }
            if (double(h.starved) > tapStarvedAfter * rate) count(h.starved, "the mix ran out of it");
            h.starved = 0;
        }
    }

    // Audio of a stream lost, said in the log: an incomplete meeting's
    // account of why.
    void count(int64_t frames, const char* why) {
        lost += frames;
        logInfo("audio", "system audio: " + std::to_string(std::llround(double(frames) * 1000 / rate)) +
                             " ms of a stream lost (" + why + ") at " +
                             std::to_string(std::llround(double(mixer.position()) * 1000 / rate)) + " ms");
    }

    // A part of a monitor's audio, captured at `at`, into the mix at its place.
    void mixIn(Monitor& m, std::vector<float> samples, double at) {
        int64_t frame = std::llround((at - startHost) * rate);
        // An output renders ahead of what it plays, so a new monitor's first
        // read holds audio that plays from now on: none of it is late.
        if (!m.delivered) frame = std::max(frame, mixer.position());
        const auto pushed = mixer.push(m.input, samples.data(), samples.size(), frame);
        m.delivered = true;
        pool->give(std::move(samples));
        // Audio beyond what the mix can hold for a stream is lost.
        if (pushed.dropped > 0) count(pushed.dropped, "beyond what the mix holds");
        auto h = held.find(m.input);
        if (h == held.end()) return;
        // A stream that played on and sent nothing for a while lost that audio.
        if (pushed.hole > 0 && h->second.fed && !h->second.pausedSinceAudio) count(pushed.hole, "a hole in its audio");
        h->second.pausedSinceAudio = h->second.corked;
        h->second.fed = true;
    }

    // A monitor delivered: mix now, in the same wakeup, and put the timer off.
    // The stream is fed once its audio is placed, not when its first reads
    // come: those wait until their block is whole, and the mix's shortage of
    // it meanwhile is its start, not audio lost.
    void heard(uint32_t input) {
        if (auto h = held.find(input); h != held.end()) h->second.heardAt = clock->host();
        tick(int64_t(monitorFragment * rate / 2));
        if (!timer) return;
        struct timeval next;
        pa_gettimeofday(&next);
        pa_timeval_add(&next, pa_usec_t(tapInterval * PA_USEC_PER_SEC));
        connection->api()->time_restart(timer, &next);
    }

    bool deaf(double now) const {
        for (auto& [input, h] : held)
            if (!h.corked && now - h.heardAt > (h.pausedSinceAudio || !h.fed ? tapResumeAtMost : tapDeafAfter))
                return true;
        return false;
    }

    // A monitor stream the server ended (a move kills it, so can anyone) is
    // made again, at most every retry interval while the server refuses.
    void remakeDeadMonitors(double now) {
        if (!connection->context()) return;
        for (auto& [input, h] : held) {
            auto it = monitors.find(input);
            if (it != monitors.end() && !streamDead(it->second->stream)) continue;
            if (it != monitors.end() && now - it->second->madeAt < tapRetryInterval) continue;
            addMonitor(input, h.source, now);
        }
    }

    // Records exactly the playback streams the tap asks for, each on the
    // monitor of the sink it plays to now.
    void reconcile(const PulseModel& model) {
        const double now = clock->host();
        std::map<uint32_t, Held> wanted;
        if (connection->context()) {
            for (auto& [index, s] : model.sinkInputs) {
                const int32_t pid = model.pidOf(s);
                const bool take = global ? s.testSound || (pid > 0 && pid != ownPid && !pids.count(pid) &&
                                                           !parentsOwn(model, s, pid))
                                         : pid > 0 && pids.count(pid);
                auto sink = model.sinks.find(s.device);
                if (!take || sink == model.sinks.end() || sink->second.monitorSource.empty()) continue;
                Held h{sink->second.monitorSource, s.corked, now};
                h.pausedSinceAudio = s.corked;
                // Silence before it plays, or while it pauses, is no loss.
                if (auto was = held.find(index); was != held.end()) {
                    h.fed = was->second.fed;
                    h.pausedSinceAudio = was->second.pausedSinceAudio || s.corked;
                    if (!was->second.corked && !h.corked) {
                        h.heardAt = was->second.heardAt;
                        h.starved = was->second.starved;
                    }
                }
                wanted[index] = h;
            }
        }
        held = std::move(wanted);
        standBy(model);
        for (auto it = monitors.begin(); it != monitors.end();) {
            auto h = held.find(it->first);
            if (h != held.end() && h->second.source == it->second->source && !streamDead(it->second->stream)) {
                ++it;
                continue;
            }
            destroyStream(it->second->stream);
            // A stream that moved keeps what its old monitor had delivered.
            if (h == held.end()) mixer.remove(it->first);
            it = monitors.erase(it);
        }
        for (auto& [index, h] : held)
            if (!monitors.count(index)) addMonitor(index, h.source, now);
    }

    // An output renders as far ahead as its streams and monitors let it: one
    // that nothing asks for less renders seconds of a deep-buffered stream
    // that moves to it at once, before the monitor made for the move is
    // there, and that audio is never heard. A corked stream on each output's
    // monitor asks for a monitor's latency; it records nothing and lets an
    // idle output be suspended.
    void standBy(const PulseModel& model) {
        std::set<std::string> sources;
        if (connection->context() && !held.empty())
            for (auto& [index, sink] : model.sinks)
                if (!sink.monitorSource.empty()) sources.insert(sink.monitorSource);
        for (auto it = standing.begin(); it != standing.end();) {
            if (sources.count(it->first) && !streamDead(it->second)) {
                ++it;
                continue;
            }
            destroyStream(it->second);
            it = standing.erase(it);
        }
        for (auto& source : sources) {
            if (standing.count(source)) continue;
            pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(tapRate), 1};
            pa_stream* stream = pa_stream_new(connection->context(), "Meeting audio standby", &spec, nullptr);
            if (!stream) continue;
            pa_buffer_attr attr{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1),
                                uint32_t(pa_usec_to_bytes(pa_usec_t(monitorFragment * PA_USEC_PER_SEC), &spec))};
            auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED);
            if (pa_stream_connect_record(stream, source.c_str(), &attr, flags) < 0) {
                destroyStream(stream);
                continue;
            }
            standing[source] = stream;
        }
    }

    bool parentsOwn(const PulseModel& model, const PulseModel::Stream& stream, int32_t pid) {
        if (!parent) return false;
        auto client = model.clients.find(stream.client);
        return parent->ownsClient(pid, client != model.clients.end() ? client->second.identity : std::string());
    }

    void addMonitor(uint32_t input, const std::string& source, double now) {
        if (auto old = monitors.find(input); old != monitors.end()) {
            destroyStream(old->second->stream);
            monitors.erase(old);
        }
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(tapRate), 1};
        auto monitor = std::make_unique<Monitor>();
        monitor->capture = this;
        monitor->input = input;
        monitor->source = source;
        monitor->madeAt = now;
        monitor->reads.emplace(tapRate, 1, *clock, [this, m = monitor.get()](std::vector<float> samples, double at) {
            mixIn(*m, std::move(samples), at);
        });
        monitor->stream = pa_stream_new(connection->context(), "Meeting audio", &spec, nullptr);
        if (!monitor->stream) return;
        pa_stream_set_monitor_stream(monitor->stream, input);
        pa_stream_set_read_callback(
            monitor->stream,
            [](pa_stream* s, size_t, void* data) {
                auto* m = static_cast<Monitor*>(data);
                Capture* c = m->capture;
                m->reads->read(s, c->clock->host(), *c->pool);
                c->heard(m->input);
            },
            monitor.get());
        pa_buffer_attr attr{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1),
                            uint32_t(pa_usec_to_bytes(pa_usec_t(monitorFragment * PA_USEC_PER_SEC), &spec))};
        auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(monitor->stream, source.c_str(), &attr, flags) < 0) destroyStream(monitor->stream);
        // Kept also when it failed: the retry waits its interval.
        monitors[input] = std::move(monitor);
    }

    void stop() {
        running->store(false);
        destroyStream(microphone);
        for (auto& [index, m] : monitors) destroyStream(m->stream);
        monitors.clear();
        for (auto& [source, stream] : standing) destroyStream(stream);
        standing.clear();
        if (timer) connection->api()->time_free(timer);
        timer = nullptr;
        if (microphoneTimer) connection->api()->time_free(microphoneTimer);
        microphoneTimer = nullptr;
    }
};

LinuxAudioIO::LinuxAudioIO(std::shared_ptr<PulseConnection> connection, std::shared_ptr<LinuxAudioHardware> hardware,
                           const Clock& clock)
    : connection_(std::move(connection)),
      hardware_(std::move(hardware)),
      clock_(clock),
      running_(std::make_shared<std::vector<std::weak_ptr<Capture>>>()),
      capturing_(std::make_shared<int>(0)) {}

LinuxAudioIO::~LinuxAudioIO() {
    std::lock_guard lock(mu_);
    for (auto& [id, proc] : tables_.procs()) stopLocked(proc);
}

void LinuxAudioIO::attach() {
    hardware_->onModelChange(
        [running = running_](const PulseModel& model) {
            std::erase_if(*running, [](auto& weak) { return weak.expired(); });
            for (auto& weak : *running)
                if (auto capture = weak.lock()) capture->reconcile(model);
        },
        // While a meeting or a dictation records, every stream is followed
        // at once: a tap records it from when it starts.
        [capturing = capturing_] { return *capturing > 0; });
}

AudioStatus LinuxAudioIO::createProcessTap(const ProcessTapDescription& description, AudioObjectID& tap) {
    Tap t{description, {}};
    for (AudioObjectID process : description.processes)
        if (auto pid = hardware_->processPid(process)) t.pids.insert(*pid);
    std::lock_guard lock(mu_);
    tap = tables_.addTap(std::move(t));
    return audio::kNoError;
}

AudioStatus LinuxAudioIO::destroyProcessTap(AudioObjectID tap) {
    std::lock_guard lock(mu_);
    return tables_.removeTap(tap);
}

AudioStatus LinuxAudioIO::tapFormat(AudioObjectID tap, StreamFormat& format) const {
    std::lock_guard lock(mu_);
    if (!tables_.hasTap(tap)) return audio::kBadObjectError;
    format = StreamFormat::float32(tapRate, 1, true);
    return audio::kNoError;
}

AudioStatus LinuxAudioIO::streamFormat(AudioObjectID device, uint32_t scope, StreamFormat& format) const {
    if (scope != audio::kScopeInput) return audio::kUnknownPropertyError;
    {
        std::lock_guard lock(mu_);
        if (tables_.isAggregate(device)) {
            format = StreamFormat::float32(tapRate, 1, true);
            return audio::kNoError;
        }
    }
    auto d = hardware_->device(device);
    if (!d || !d->input || d->rate == 0 || d->channels == 0) return audio::kBadObjectError;
    format = StreamFormat::float32(d->rate, d->channels, true);
    return audio::kNoError;
}

AudioStatus LinuxAudioIO::createAggregateDevice(const AggregateDeviceDescription& description, AudioObjectID& device) {
    std::lock_guard lock(mu_);
    device = tables_.addAggregate(description);
    return audio::kNoError;
}

AudioStatus LinuxAudioIO::destroyAggregateDevice(AudioObjectID device) {
    std::lock_guard lock(mu_);
    return tables_.removeAggregate(device, [this](Proc& proc) { stopLocked(proc); });
}

AudioStatus LinuxAudioIO::createIOProcID(AudioObjectID device, std::shared_ptr<Executor> queue, AudioIOBlock block,
                                         AudioIOProcID& proc) {
    proc = 0;
    if (!queue || !block) return audio::kIllegalOperationError;
    StreamFormat format;
    if (streamFormat(device, audio::kScopeInput, format) != audio::kNoError) return audio::kBadObjectError;
    std::lock_guard lock(mu_);
    proc = tables_.addProc(Proc{device, std::move(queue), std::move(block), nullptr});
    return audio::kNoError;
}

AudioStatus LinuxAudioIO::destroyIOProcID(AudioObjectID device, AudioIOProcID proc) {
    std::lock_guard lock(mu_);
    return tables_.removeProc(device, proc, [this](Proc& p) { stopLocked(p); });
}

const LinuxAudioIO::Tap* LinuxAudioIO::tapOfAggregateLocked(AudioObjectID device) const {
    auto aggregate = tables_.aggregates().find(device);
    if (aggregate == tables_.aggregates().end()) return nullptr;
    for (auto& [id, tap] : tables_.taps())
        for (auto& uuid : aggregate->second.taps)
            if (tap.description.uuid == uuid) return &tap;
    return nullptr;
}

AudioStatus LinuxAudioIO::startDevice(AudioObjectID device, AudioIOProcID proc) {
    StreamFormat format;
    if (streamFormat(device, audio::kScopeInput, format) != audio::kNoError) return audio::kBadObjectError;
    auto source = hardware_->device(device);
    std::lock_guard lock(mu_);
    Proc* found = tables_.proc(device, proc);
    if (!found) return audio::kBadObjectError;
    Proc& p = *found;
    if (p.capture) return audio::kNoError;
    auto capture = std::make_shared<Capture>();
    capture->connection = connection_;
    capture->queue = p.queue;
    capture->block = std::make_shared<const AudioIOBlock>(p.block);
    capture->clock = &clock_;
    capture->channels = format.channelsPerFrame;
    capture->rate = format.sampleRate;
    PulseConnection::Lock loop(*connection_);
    if (tables_.isAggregate(device)) {
        const Tap* tap = tapOfAggregateLocked(device);
        if (!tap) return audio::kBadObjectError;
        capture->tap = true;
        capture->global = tap->description.global;
        capture->parent.emplace("/proc", LinuxApps::startedBy("/proc", int32_t(::getpid())));
        capture->pids = tap->pids;
        capture->startTap();
        capture->reconcile(hardware_->model());
        running_->push_back(capture);
    } else if (!source || !capture->startMicrophone(source->name)) {
        return audio::kIllegalOperationError;
    }
    p.capture = std::move(capture);
    // Streams the hardware has not asked about yet come with the answer.
    ++*capturing_;
    hardware_->askNow();
    return audio::kNoError;
}

void LinuxAudioIO::stopLocked(Proc& proc) {
    if (!proc.capture) return;
    PulseConnection::Lock loop(*connection_);
    proc.capture->stop();
    proc.capture.reset();
    --*capturing_;
}

AudioStatus LinuxAudioIO::stopDevice(AudioObjectID device, AudioIOProcID proc) {
    std::lock_guard lock(mu_);
    Proc* found = tables_.proc(device, proc);
    if (!found) return audio::kBadObjectError;
    stopLocked(*found);
    return audio::kNoError;
}

} // namespace zelto
