// The system audio device: an SDL audio device of float stereo whose callback pulls our mixer.
#include "platform/audio.h"
#include "platform/sdl/sdl_internal.h"
#include "runtime/errcodes.h"

namespace {

void DeviceCallback(void *, Uint8 *stream, int len) {
  RenderAudioOutput(reinterpret_cast<float *>(stream), uint32_t(len) / (2 * sizeof(float)));
}

uint32_t OpenDevice(uint32_t *rate) {
  qmSdlState &sdl = SdlState();
  if (InitSdlSubSystem(SDL_INIT_AUDIO) != 0) return ERR_OPENAUDIO;
  SDL_AudioSpec want{}, have{};
  want.freq = int(kOutputRate);
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = DeviceCallback;
  sdl.audioDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (sdl.audioDevice == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return ERR_OPENAUDIO;
  }
  *rate = uint32_t(have.freq);
  SDL_PauseAudioDevice(sdl.audioDevice, 0);
  return 0;
}

void CloseDevice() {
  qmSdlState &sdl = SdlState();
  if (sdl.audioDevice) SDL_CloseAudioDevice(sdl.audioDevice);  // waits for a running callback to return
  sdl.audioDevice = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace

const qmAudioSink kSystemAudioSink = {"system", OpenDevice, CloseDevice};
