// The tone double: records the tones asked for.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/local/tone.h"

namespace tamix::platform {

// Records the tones asked for, for tests.
class RecordingTone final : public Tone {
public:
    void start(std::uint16_t hertz) override {
        started.push_back(hertz);
        sounding = true;
    }
    void stop() override {
        ++stops;
        sounding = false;
    }
    std::vector<std::uint16_t> started;
    int stops = 0;
    bool sounding = false;
};

}  // namespace tamix::platform
