/*
 * Reads the AUX latency once, with MicChannel's default passed along, and sets it on every mic
 * channel.
 */
#include "app/engine_settings.h"

#include "audio/audio_engine.h"
#include "audio/mic_channel.h"
#include "platform/app_settings.h"

void apply_engine_settings(AudioEngine &engine)
{
    const int aux_ms = app_settings::aux_latency_ms(MicChannel::LATENCY_MS_DEFAULT);
    for (int i = 0; i < int(engine.mic_channels.size()); ++i)
        engine.mic(i).set_latency_ms(aux_ms);
}
