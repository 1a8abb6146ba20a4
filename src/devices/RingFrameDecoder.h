#pragma once

#include "devices/CompressedRing.h"

typedef struct _GstSample GstSample;

namespace doruvura {

// Decodes a run of a ring's frames (a key frame first) with a pipeline of its own and hands back
// the last picture, at the stream's size (one reference for the caller); null when none came out
// within timeoutMs.
GstSample* decodeLastPicture(const CompressedRing::Span& span, int timeoutMs);

} // namespace doruvura
