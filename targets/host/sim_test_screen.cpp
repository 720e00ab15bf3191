#include "sim_test_screen.h"

#include <anim_image.h>
#include <gui.h>
#include <image.h>
#include <kivo.h>
#include <lvgl.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace sim {
namespace {

constexpr const char* test_animation = "/ext/apps_assets/gui/animations/wave_invitation_72x16.anim";
constexpr const char* test_card = "/ext/apps_assets/gui/images/test_card_148x80.bin";

lv_obj_t* key_label = nullptr;

/* Runs on the GUI thread with the lock held; takes only what nobody above took. */
bool test_screen_input(const InputEvent* event, void* context) {
    (void)context;
    if(key_label && event->type != InputTypePress && event->type != InputTypeRelease) {
        // "InputKeyOk" and "InputTypeShort" read as "Ok short".
        const char* key = input_get_key_name(static_cast<InputKey>(event->key));
        const char* type = input_get_type_name(static_cast<InputType>(event->type));
        if(strncmp(key, "InputKey", 8) == 0) key += 8;
        if(strncmp(type, "InputType", 9) == 0) type += 9;
        lv_label_set_text_fmt(key_label, "%s %s", key, type);
    }
    return false;
}

void build(Gui* gui) {
    GuiLayer* layer = gui_get_layer(gui, GuiLayerIdBottom);
    gui_lock(gui);
    // The themes paint each screen opaque black, which would hide the bottom
    // layer: the simulator's screens let it show where no application draws.
    for(GuiDisplayId id : {GuiDisplayIdFront, GuiDisplayIdBack}) {
        lv_obj_set_style_bg_opa(lv_display_get_screen_active(gui_display_get_lv_display(gui, id)), LV_OPA_TRANSP, 0);
    }
    AnimImage* wave = anim_image_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    anim_image_set_source(wave, test_animation);

    Widget* back = gui_layer_get_root_widget(layer, GuiDisplayIdBack);
    Image* card = image_alloc(back);
    image_set_source(card, test_card);
    lv_obj_t* panel = lv_obj_create(reinterpret_cast<lv_obj_t*>(back));
    lv_obj_set_size(panel, 120, 24);
    lv_obj_align(panel, LV_ALIGN_CENTER, -6, 0);
    lv_obj_set_style_bg_color(panel, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(panel, LV_OPA_COVER, 0);
    lv_obj_t* title = lv_label_create(panel);
    lv_label_set_text(title, "Plumo simulator");
    lv_obj_set_style_text_color(title, lv_color_white(), 0);
    lv_obj_align(title, LV_ALIGN_TOP_MID, 0, 1);
    key_label = lv_label_create(panel);
    lv_label_set_text(key_label, "press a key");
    lv_obj_set_style_text_color(key_label, lv_color_hex(0xAAAAAA), 0);
    lv_obj_align(key_label, LV_ALIGN_BOTTOM_MID, 0, -1);
    gui_layer_add_input_callback(layer, test_screen_input, nullptr);
    gui_unlock(gui);
}

} // namespace

void start_test_screen() {
    std::thread([] {
        while(!kivo_kernel_is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Waits until the GUI service has published its record.
        Gui* gui = static_cast<Gui*>(kivo_record_open(RECORD_GUI));
        build(gui);
    }).detach();
}

} // namespace sim
