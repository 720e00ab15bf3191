/* "usb" on the control interface: the cable's plug and the bus's suspend. */
#include "usb_cable.h"

#include <sim_ctl.h>
#include <sim_usb.h>

#include <string>

namespace sim::usb {

// Every successful word ends in the same summary, read after the change, so "usb plug" reports the
// state it has just set. With no argument the action is "status", which changes nothing.
void add_ctl_commands() {
    sim::ctl::add_command(
        "usb", "usb plug|unplug|suspend|resume|status", [](const std::vector<std::string>& args) {
            std::string action = args.empty() ? "status" : args[0];
            // Checked before a setter runs, so "usb plug suspend" is refused as a whole and leaves
            // the cable as it was.
            if(args.size() > 1) return sim::ctl::Reply::error("usb takes one word");
            if(action == "plug") {
                set_plugged(true);
            } else if(action == "unplug") {
                set_plugged(false);
            } else if(action == "suspend") {
                set_suspended(true);
            } else if(action == "resume") {
                set_suspended(false);
            } else if(action != "status") {
                // An unknown word returns here, before the summary, so an error reply carries no
                // state.
                return sim::ctl::Reply::error("usb plug|unplug|suspend|resume|status");
            }
            // The counters are taken once into a local, and all three numbers come from that one
            // reading.
            Counters c = counters();
            std::string text = std::string(is_plugged() ? "plugged" : "unplugged") +
                               (is_suspended() ? ", suspended" : "") + "; frames to the computer " +
                               std::to_string(c.to_computer) + ", to the device " + std::to_string(c.to_device) +
                               ", refused " + std::to_string(c.dropped_to_device);
            return sim::ctl::Reply::success(text);
        });
}

} // namespace sim::usb
