#include "audio/backend/portaudio/stream_layer.h"

#include "platform/quiet_stderr.h"

#include <portaudio.h>
#ifdef VELMORA_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

#include <QByteArray>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// PortAudio is not thread-safe outside its callbacks; zone threads open streams concurrently.
// Every thread that uses it is joined by its owner before the process exits.
std::mutex &pa_mutex()
{
    static std::mutex m;
    return m;
}

#ifdef VELMORA_HAVE_ALSA
// ALSA's run-time warnings ("underrun occurred" and the like) are the stream layer's own
// chatter, not this program's diagnostics.
void quiet_alsa(const char *, int, const char *, int, const char *, ...) { }
#endif

bool probe()
{
    const QByteArray mode = qgetenv("VELMORA_STREAM_LAYER").toLower();
    if (mode == "off")
        return false;
#if !defined(_WIN32) && !defined(VELMORA_PORTAUDIO_HAS_PULSE)
    // This PortAudio has neither WASAPI nor a PulseAudio host API: by default the layer stays
    // off, and PortAudio's slow probe of every device is not worth making.
    if (mode != "portaudio")
        return false;
#endif
    // PortAudio's ALSA and JACK back ends chatter on stderr while they probe; that chatter is
    // not ours to show, so stderr is parked on /dev/null for the initialisation only.
    const PaError err = [] {
        const QuietStderr quiet;
        return Pa_Initialize();
    }();
    if (err != paNoError)
        return false;
#ifdef VELMORA_HAVE_ALSA
    snd_lib_error_set_handler(&quiet_alsa);
#endif
    if (mode == "portaudio")
        return true;
    // By default only where a host API lists the endpoints under their friendly names.
    const PaHostApiIndex count = Pa_GetHostApiCount();
    for (PaHostApiIndex i = 0; i < count; ++i) {
        const PaHostApiInfo *info = Pa_GetHostApiInfo(i);
        if (info && (info->type == paWASAPI || QByteArray(info->name).toLower().contains("pulse")))
            return true;
    }
    Pa_Terminate();
    return false;
}

class PaStreamImpl : public StreamLayer::Stream
{
public:
    PaStream *stream = nullptr;
    StreamLayer::OutputFn out_fn;
    StreamLayer::InputFn in_fn;

    ~PaStreamImpl() override { close(); }

    void check() override
    {
        std::lock_guard lock(pa_mutex());
        const PaError active = Pa_IsStreamActive(stream);
        if (active < 0)
            throw StreamError(Pa_GetErrorText(active));
        if (active == 0)
            throw StreamError("stream stopped unexpectedly");
    }

    void close() override
    {
        if (!stream)
            return;
        std::lock_guard lock(pa_mutex());
        Pa_AbortStream(stream);
        Pa_CloseStream(stream);
        stream = nullptr;
    }

    static int output_cb(const void *, void *output, unsigned long frames,
                         const PaStreamCallbackTimeInfo *time, PaStreamCallbackFlags, void *user)
    {
        // Both times are on PortAudio's stream clock; a back end that has no figure gives 0.
        double latency_s = -1.0;
        if (time && time->currentTime > 0.0 && time->outputBufferDacTime > 0.0)
            latency_s = time->outputBufferDacTime - time->currentTime;
        static_cast<PaStreamImpl *>(user)->out_fn(static_cast<float *>(output), frames, latency_s);
        return paContinue;
    }

    static int input_cb(const void *input, void *, unsigned long frames,
                        const PaStreamCallbackTimeInfo *time, PaStreamCallbackFlags flags,
                        void *user)
    {
        double age_s = -1.0;
        if (time && time->currentTime > 0.0 && time->inputBufferAdcTime > 0.0)
            age_s = time->currentTime - time->inputBufferAdcTime;
        if (input)
            static_cast<PaStreamImpl *>(user)->in_fn(static_cast<const float *>(input), frames,
                                                     (flags & paInputOverflow) != 0, age_s);
        return paContinue;
    }
};

void throw_if(PaError err)
{
    if (err != paNoError)
        throw StreamError(Pa_GetErrorText(err));
}

std::unique_ptr<StreamLayer::Stream> open_stream(int index, int rate, int frames, bool input,
                                                 StreamLayer::OutputFn out_fn,
                                                 StreamLayer::InputFn in_fn)
{
    std::unique_lock lock(pa_mutex());
    const PaDeviceInfo *info = Pa_GetDeviceInfo(index);
    if (!info)
        throw StreamError("invalid device index");
    PaStreamParameters params {};
    params.device = index;
    params.channelCount = 2;
    params.sampleFormat = paFloat32;
    // About two blocks of buffering in the layer below, as on the endpoint path.
    params.suggestedLatency = 2.0 * frames / rate;
    auto s = std::make_unique<PaStreamImpl>();
    s->out_fn = std::move(out_fn);
    s->in_fn = std::move(in_fn);
    throw_if(Pa_OpenStream(&s->stream, input ? &params : nullptr, input ? nullptr : &params, rate,
                           static_cast<unsigned long>(frames), paClipOff,
                           input ? &PaStreamImpl::input_cb : &PaStreamImpl::output_cb, s.get()));
    const PaError err = Pa_StartStream(s->stream);
    if (err != paNoError) {
        lock.unlock();
        s->close();
        throw StreamError(Pa_GetErrorText(err));
    }
    return s;
}

} // namespace

bool StreamLayer::available()
{
    static const bool ok = probe();
    return ok;
}

std::optional<QStringList> StreamLayer::host_api_names()
{
    if (!available())
        return std::nullopt;
    std::lock_guard lock(pa_mutex());
    const PaHostApiIndex count = Pa_GetHostApiCount();
    if (count < 0)
        return std::nullopt;
    QStringList names;
    for (PaHostApiIndex i = 0; i < count; ++i) {
        const PaHostApiInfo *info = Pa_GetHostApiInfo(i);
        names << (info ? QString::fromUtf8(info->name) : QString());
    }
    return names;
}

std::vector<devices::StreamDevice> StreamLayer::devices()
{
    if (!available())
        throw StreamError("PortAudio not initialized");
    std::lock_guard lock(pa_mutex());
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0)
        throw StreamError(Pa_GetErrorText(count));
    std::vector<devices::StreamDevice> list;
    list.reserve(std::size_t(count));
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
        devices::StreamDevice d;
        if (info) {
            d.name = QString::fromUtf8(info->name);
            d.host_api = info->hostApi;
            d.max_input_channels = info->maxInputChannels;
            d.max_output_channels = info->maxOutputChannels;
            d.default_sample_rate = info->defaultSampleRate;
        }
        list.push_back(d);
    }
    return list;
}

std::optional<int> StreamLayer::default_rate(int index)
{
    if (!available())
        return std::nullopt;
    std::lock_guard lock(pa_mutex());
    const PaDeviceInfo *info = Pa_GetDeviceInfo(index);
    if (!info || !(info->defaultSampleRate >= 1.0))
        return std::nullopt;
    return static_cast<int>(info->defaultSampleRate);
}

std::unique_ptr<StreamLayer::Stream> StreamLayer::open_output(int index, int rate, int frames,
                                                              OutputFn fn)
{
    return open_stream(index, rate, frames, false, std::move(fn), {});
}

std::unique_ptr<StreamLayer::Stream> StreamLayer::open_input(int index, int rate, int frames,
                                                             InputFn fn)
{
    return open_stream(index, rate, frames, true, {}, std::move(fn));
}
