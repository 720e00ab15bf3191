// The panel pictures plumo-ctl reads from the simulator's control socket:
// the first line is the header, the rest are rows of hex.
#include <sim_display_image.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    size_t start = 0;
    while(start <= text.size()) {
        size_t end = text.find('\n', start);
        if(end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    sim::view::Glass glass;
    if(sim::view::from_text(lines[0], std::vector<std::string>(lines.begin() + 1, lines.end()), &glass)) {
        // A picture read from the socket is rendered as screenshots are.
        sim::view::Picture picture = sim::view::render(glass);
        if(picture.bgr.empty()) __builtin_trap();
    }
    return 0;
}
