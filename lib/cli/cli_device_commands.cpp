/* Built-in commands that reach the device's services: the displays, the
 * status lights, the light sensor and the speaker. */
#include "cli_device_commands.h"

#include "cli_args.h"

#include <audio.h>
#include <back_display.h>
#include <bh1730.h>
#include <front_display.h>
#include <gui.h>
#include <image.h>
#include <kivo.h>
#include <light_sensor.h>
#include <status_lights.h>
#include <storage/storage.h>

namespace {

// Implements the display, status_lights, light_sensor and audio commands, which
// cli_device_commands_init registers from one table. The handlers parse their argument string from
// the front with the args_ readers, so whatever remains in it is the part not yet read, and print
// a usage text when the words do not fit. Services are reached through a record that is opened
// just before use and closed again on the same path. Showing a picture is the one action that
// keeps running, checking the pipe at this interval for a reason to stop.
constexpr uint32_t cli_poll_ms = 100;
// Lies above cli_brightness_max, so the "auto" marker cannot collide with a typed number, which is
// capped at 100 first.
constexpr uint8_t cli_brightness_auto = 255;
constexpr uint8_t cli_brightness_max = 100;

/* ---- display ---- */

void cli_display_usage(void) {
    // Also the answer to an unknown display or action, and to a missing path or brightness value.
    kivo_printf("Incorect arguments\r\nUsage: display <front|back> <action> <action_args>\r\n");
    kivo_printf("Actions:\r\n");
    kivo_printf("\tshow <path_file> - show image from path_file\r\n");
    kivo_printf("\tbrightness <0-100|auto> - set display brightness value or 'auto'\r\n");
}

// Holds the storage record just for this one test. Used ahead of both showing a picture and
// playing a file, so a wrong path gets its own message before the GUI or audio service is opened.
bool cli_file_exists(const char* path) {
    Storage* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    bool exists = storage_file_exists(storage, path);
    kivo_record_close(RECORD_STORAGE);
    return exists;
}

/* Shows the picture on the display's system layer until Ctrl+C or the
 * shell goes away. */
void cli_display_show(PipeSide* pipe, GuiDisplayId display, const char* path) {
    // Checked before the GUI record is opened, so this early return has nothing to release.
    if(!cli_file_exists(path)) {
        kivo_printf("Error! File not found '%s'\r\n", path);
        return;
    }
    Gui* gui = static_cast<Gui*>(kivo_record_open(RECORD_GUI));
    // The widget tree belongs to the GUI service, so it is changed here under its lock. The lock
    // is given back before the wait below; holding it there would block the GUI for as long as the
    // picture is up.
    gui_lock(gui);
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display);
    Image* image = image_alloc(root);
    widget_set_align(image_get_base(image), AlignCenter);
    bool shown = image_set_source(image, path);
    gui_unlock(gui);
    if(shown) {
        // Looks at the pipe ten times a second, so Ctrl+C or a closed session ends the display
        // within about 100 ms.
        while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
            kivo_delay_ms(cli_poll_ms);
        }
    } else {
        kivo_printf("Error! Unable to set '%s' as image source\r\n", path);
    }
    // Reached after the wait and after a failed image_set_source alike, since the image was
    // allocated in both cases. Freeing it changes the widget tree, hence the second lock, and must
    // come before the GUI record is closed.
    gui_lock(gui);
    image_free(image);
    gui_unlock(gui);
    kivo_record_close(RECORD_GUI);
}

/* "auto" or a number; numbers above 100 are 100. */
bool cli_parse_brightness(KivoString* args, uint8_t* brightness) {
    // Compares the whole remaining text, so "auto" followed by another word does not match and
    // goes on to the number parser.
    if(kivo_string_equal_str(args, "auto")) {
        *brightness = cli_brightness_auto;
        return true;
    }
    // A negative number or leftover text is refused, while a large number is capped: "150" gives
    // 100, "-5" fails, and "50 x" fails because "x" is still in args after the read.
    int value = 0;
    if(!args_read_int_and_trim(args, &value) || value < 0 || !kivo_string_empty(args)) return false;
    *brightness = value > cli_brightness_max ? cli_brightness_max : static_cast<uint8_t>(value);
    return true;
}

void cli_display_brightness(GuiDisplayId display, KivoString* args) {
    uint8_t brightness = 0;
    // Parsing consumes args, so a copy is kept to quote the user's full text in the error message.
    // It is freed before either way out of the function.
    KivoString* text = kivo_string_alloc_set(args);
    bool parsed = cli_parse_brightness(args, &brightness);
    if(!parsed) kivo_printf("Error! Unable to parse '%s' as brightness value \r\n", kivo_string_get_cstr(text));
    kivo_string_free(text);
    if(!parsed) return;
    // The two displays have separate services with their own records and setters; the value passed
    // is 0 to 100, or 255 for auto.
    if(display == GuiDisplayIdFront) {
        auto* srv = static_cast<FrontDisplaySrv*>(kivo_record_open(RECORD_FRONT_DISPLAY));
        front_display_set_brightness(srv, brightness);
        kivo_record_close(RECORD_FRONT_DISPLAY);
    } else {
        auto* srv = static_cast<BackDisplaySrv*>(kivo_record_open(RECORD_BACK_DISPLAY));
        back_display_set_brightness(srv, brightness);
        kivo_record_close(RECORD_BACK_DISPLAY);
    }
}

// Reads the display and the action first and acts only when the display name is known. With fewer
// than two words, known stays false and the usage text is printed. Both strings are freed at the
// single exit.
void cli_command_display(PipeSide* pipe, KivoString* args, void* context) {
    (void)context;
    KivoString* target = kivo_string_alloc();
    KivoString* action = kivo_string_alloc();
    bool known = false;
    GuiDisplayId display = GuiDisplayIdFront;
    if(args_read_string_and_trim(args, target) && args_read_string_and_trim(args, action)) {
        if(kivo_string_equal_str(target, "front")) {
            display = GuiDisplayIdFront;
            known = true;
        } else if(kivo_string_equal_str(target, "back")) {
            display = GuiDisplayIdBack;
            known = true;
        }
    }
    if(known && kivo_string_equal_str(action, "show")) {
        KivoString* path = kivo_string_alloc();
        // Accepts quotes so that a path may contain spaces. The path string must outlive
        // cli_display_show, which uses its characters until the picture is taken down, so it is
        // freed afterwards.
        if(args_read_probably_quoted_string_and_trim(args, path)) {
            cli_display_show(pipe, display, kivo_string_get_cstr(path));
        } else {
            cli_display_usage();
        }
        kivo_string_free(path);
    } else if(known && kivo_string_equal_str(action, "brightness") && !kivo_string_empty(args)) {
        cli_display_brightness(display, args);
    } else {
        cli_display_usage();
    }
    kivo_string_free(action);
    kivo_string_free(target);
}

/* ---- status_lights ---- */

void cli_command_status_lights(PipeSide* pipe, KivoString* args, void* context) {
    (void)pipe;
    (void)context;
    int rgb[3] = {};
    bool valid = true;
    // Reads exactly three numbers and stops at the first that is missing or outside 0 to 255. This
    // range check is what makes the narrowing casts to uint8_t below lossless.
    for(int& channel : rgb) {
        if(!args_read_int_and_trim(args, &channel) || channel < 0 || channel > 255) {
            valid = false;
            break;
        }
    }
    // A fourth word leaves args non-empty and is refused like a bad number.
    if(!valid || !kivo_string_empty(args)) {
        kivo_printf("Usage:\r\n");
        kivo_printf("status_lights <0-255> <0-255> <0-255>\r\n");
        return;
    }
    // The numbers go in reverse order into the colour, followed by a fixed 0xFF: "status_lights
    // 255 0 10" gives {10, 0, 255, 0xFF}.
    Color color = {
        static_cast<uint8_t>(rgb[2]), static_cast<uint8_t>(rgb[1]), static_cast<uint8_t>(rgb[0]), 0xFF};
    auto* lights = static_cast<StatusLights*>(kivo_record_open(RECORD_STATUS_LIGHTS));
    status_lights_run_preset(lights, StatusLightsPresetStaticColor, color);
    kivo_record_close(RECORD_STATUS_LIGHTS);
}

/* ---- light_sensor ---- */

void cli_command_light_sensor(PipeSide* pipe, KivoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    uint16_t data0 = 0;
    uint16_t data1 = 0;
    // Both channels are needed for the lux value, so nothing is printed unless both reads succeed.
    // If the first fails, the second is not tried.
    if(!light_sensor_get_raw_data(LightSensorLightWavelength600nm, &data0) ||
       !light_sensor_get_raw_data(LightSensorLightWavelength840nm, &data1)) {
        kivo_printf("Error: Can't reach sensor via I2C.\r\n");
        return;
    }
    kivo_printf("data0: %d\r\n", data0);
    kivo_printf("data1: %d\r\n", data1);
    kivo_printf("lux  : %.2f\r\n", static_cast<double>(bh1730_lux_from_raw(data0, data1)));
}

/* ---- audio ---- */

void cli_audio_usage(void) {
    kivo_printf("Usage:\r\n");
    kivo_printf("audio start <path>\r\n");
    kivo_printf("audio stop\r\n");
}

void cli_command_audio(PipeSide* pipe, KivoString* args, void* context) {
    (void)pipe;
    (void)context;
    // Both strings are allocated up front so that all branches share the two frees at the end;
    // path stays unused for "stop".
    KivoString* word = kivo_string_alloc();
    KivoString* path = kivo_string_alloc();
    if(!args_read_string_and_trim(args, word)) {
        cli_audio_usage();
    } else if(kivo_string_equal_str(word, "start")) {
        if(!args_read_probably_quoted_string_and_trim(args, path)) {
            cli_audio_usage();
        } else if(!cli_file_exists(kivo_string_get_cstr(path))) {
            kivo_printf("File %s does not exist\r\n", kivo_string_get_cstr(path));
        } else {
            Audio* audio = static_cast<Audio*>(kivo_record_open(RECORD_AUDIO));
            // A refused file is only reported; the record is closed in either case.
            if(!audio_play_file(audio, kivo_string_get_cstr(path))) {
                kivo_printf("Failed to play file %s\r\n", kivo_string_get_cstr(path));
            }
            kivo_record_close(RECORD_AUDIO);
        }
    } else if(kivo_string_equal_str(word, "stop")) {
        Audio* audio = static_cast<Audio*>(kivo_record_open(RECORD_AUDIO));
        audio_stop(audio);
        kivo_record_close(RECORD_AUDIO);
    } else {
        kivo_printf("Invalid command %s\r\n", kivo_string_get_cstr(word));
        cli_audio_usage();
    }
    kivo_string_free(path);
    kivo_string_free(word);
}

} // namespace

// These commands lack CliCommandFlagUseShellThread, so cli_registry_run_command gives each run a
// thread of its own with stack_depth as its stack size, and its input and output tied to the pipe.
extern "C" void cli_device_commands_init(CliRegistry* registry, size_t stack_depth) {
    struct Command {
        const char* name;
        CliCommandExecuteCallback callback;
    };
    // A new device command needs just a row here; the loop below gives all rows the same flags,
    // stack size and null context.
    const Command commands[] = {
        {"display", cli_command_display},
        {"status_lights", cli_command_status_lights},
        {"light_sensor", cli_command_light_sensor},
        {"audio", cli_command_audio},
    };
    for(const auto& command : commands) {
        cli_registry_add_command_ex(
            registry, command.name, CliCommandFlagParallelSafe, command.callback, nullptr, stack_depth);
    }
}
