#pragma once
// AVFoundation stand-in (the parts this program uses).

#include "AVFoundation/AVCaptureDevice.h"
#include "AVFoundation/AVCaptureSession.h"
