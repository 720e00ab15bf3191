#pragma once
/* The USB cable of the simulated board, host side: the computer that the
 * device's USB port is plugged into. A backend (libslirp or a TAP device)
 * plays that computer's network adapter: it receives every frame the device
 * sends and delivers frames to the device. */
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim::usb {

using FrameSink = std::function<void(const uint8_t* frame, size_t size)>;

/* The computer's side of the network class; empty: frames are dropped. */
void set_computer(FrameSink sink);
/* A frame from the computer to the device; dropped while unplugged or
 * suspended, or when the device has not read the frames before it. */
void deliver(const uint8_t* frame, size_t size);

/* The cable: a plugged, resumed cable lets the computer configure the device
 * (it reads the descriptors) once the device stack runs. Plugged at start. */
void set_plugged(bool plugged);
void set_suspended(bool suspended);
bool is_plugged();
bool is_suspended();

/* What the computer read at its last enumeration (empty before one). */
struct Enumeration {
    std::vector<uint8_t> device;
    std::vector<uint8_t> configuration;
    std::vector<uint8_t> bos;
    std::vector<std::string> strings; // index 1 to 5, as text
    std::string url;                  // the WebUSB landing page
};
Enumeration last_enumeration();

/* Frames that the device sent and the computer took, and those refused. */
struct Counters {
    uint64_t to_computer = 0;
    uint64_t to_device = 0;
    uint64_t dropped_to_device = 0;
};
Counters counters();

/* Back to the state at process start (tests); a waiting device task returns. */
void reset();

} // namespace sim::usb
