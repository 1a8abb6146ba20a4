#pragma once

namespace doruvura {

// The clips of passages (FormLayout.ini clipEnabled, clipPreSeconds, clipPostSeconds).
struct ClipSettings {
    bool enabled = true;
    int preSeconds = 5;
    int postSeconds = 10;
};

} // namespace doruvura
