// The host side of the filter interface: loads a filter plug-in, keeps its
// handles, descriptors and parameter block, serves its pixel requests from
// an image in memory and calls PluginMain as an image editor does.
//
// The plug-in calls back through plain C procedures without a context, so
// one PluginHost at a time may be running a call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "klfilterapi.h"

namespace klhost {

// The document: rows of interleaved R, G, B host pixels, owned by the caller.
struct Image {
    std::uint8_t* pixels = nullptr;
    std::int64_t rowBytes = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    int depth = 1;  // 1: 8 bits per channel, 2: 16 bits in 0..32768
    const std::uint8_t* profile = nullptr;
    std::int64_t profileSize = 0;
};

struct DescriptorItem {
    DescriptorKeyID key = 0;
    DescType type = typeFloat;
    double value = 0;
};
using Descriptor = std::vector<DescriptorItem>;

struct RunOptions {
    // false: a repeat with the last values, which skips the parameters selector.
    bool sendParameters = true;
    // A recorded action to play back, or none (a run from the menu).
    std::optional<Descriptor> replay;
    std::int32_t playInfo = plugInDialogDisplay;
    // Filter rectangle in image pixels; an empty one means the whole image.
    VRect rect{0, 0, 0, 0};
    bool offer32BitCoordinates = true;
    std::int64_t maxSpace = std::int64_t(1) << 40;
    std::int16_t imageMode = 0;  // 0: the mode of the image's depth
};

struct RunOutcome {
    OSErr result = noErr;
    int warnings = 0;                     // boxes the plug-in showed
    std::vector<std::int16_t> selectors;  // sent, in order
    std::optional<Descriptor> recorded;   // what the plug-in wrote for recording
    std::int64_t maxSpace = 0;            // as the plug-in left them
    std::int64_t bufferSpace = 0;
};

class PluginHost {
public:
    PluginHost();
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Loads the plug-in and checks its self-description. False with a reason.
    bool load(const std::string& path, std::string* error);
    const KlPluginDescription* description() const { return m_description; }

    // Whether the plug-in takes this image (its enabled modes and maximum size).
    bool accepts(const Image& image, std::string* why) const;

    // One filter run over the image: parameters (unless a repeat), prepare,
    // start, continue while pixels are requested, finish after a start that
    // succeeded. The image is changed only where the plug-in writes.
    RunOutcome run(Image& image, const RunOptions& options);

    // The about selector.
    OSErr about();

    // What the host keeps of the plug-in between runs: the parameter block
    // and the global block behind the data word, as opaque bytes; empty
    // when there is none.
    struct KeptState {
        std::vector<std::uint8_t> parameters;
        std::vector<std::uint8_t> globals;
    };
    KeptState keptState() const;
    void setKeptState(const KeptState& kept);

    // Shows the plug-in's warning boxes; by default "caption: text" on
    // standard error.
    std::function<void(const char* caption, const char* text)> onWarning;
    // The host's abort: true once the user asked to stop.
    std::function<bool()> shouldAbort;

    struct State;  // handles, tokens and the record of the current call

private:
    void* m_library = nullptr;
    const KlPluginDescription* m_description = nullptr;
    PluginMainProc m_main = nullptr;
    std::unique_ptr<State> m_state;
};

// The mode code of an image of that depth.
std::int16_t imageModeOf(int depth);

}  // namespace klhost
