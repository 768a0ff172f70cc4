#pragma once
// The video stream's stages. Until the media receive path lands it keeps the host's video
// sender pointed at this client with its pings and receives nothing.

extern "C" {
void initializeVideoStream(void);
int startVideoStream(void* rendererContext, int drFlags);
void stopVideoStream(void);
void destroyVideoStream(void);
}
