#pragma once
/* Both displays with the GUI's themes and layers, registered as the GUI
 * record as the service does, over the storage service on a temporary card
 * that holds the default card's pictures. The toolkit's lock is the
 * runtime's, so services and applications under test may run in their own
 * threads; the kernel tick is the test's (ManualClock). */
#include <gtest/gtest.h>

#include <gui_i.h>
#include <gui_themes.h>
#include <kivo_test.h>
#include <lv_kivo_os.h>
#include <lv_storage_driver.h>
#include <lvgl_test_env.hpp>
#include <storage_test_env.h>

#include <filesystem>
#include <memory>
#include <string>

namespace gui_world {

class GuiWorld : public lvtest::LvglTest {
protected:
    void SetUp() override {
        LvglTest::SetUp();
        lv_kivo_os_init();
        lv_storage_driver_init();
        // The default card's pictures, as a fresh simulator has them.
        for(const char* folder : {"status_bar", "apps_menu", "settings", "soft_off", "gui"}) {
            std::filesystem::path from = std::filesystem::path(PLUMO_SDCARD_DEFAULTS_DIR) / "ext/apps_assets" / folder;
            std::filesystem::create_directories(storage.ext() / "apps_assets");
            std::filesystem::copy(
                from, storage.ext() / "apps_assets" / folder, std::filesystem::copy_options::recursive);
        }
        lv_lock();
        front = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        back = make_display(160, 80, LV_COLOR_FORMAT_L8);
        front_theme = lv_theme_front_alloc(front->disp);
        back_theme = lv_theme_back_alloc(back->disp);
        lv_display_set_theme(front->disp, front_theme);
        lv_display_set_theme(back->disp, back_theme);
        lv_theme_apply(lv_display_get_screen_active(front->disp));
        lv_theme_apply(lv_display_get_screen_active(back->disp));
        gui = {};
        gui.displays[GuiDisplayIdFront] = {front->disp, front->buf.data(), nullptr};
        gui.displays[GuiDisplayIdBack] = {back->disp, back->buf.data(), nullptr};
        gui_layers_init(&gui);
        lv_unlock();
        kivo_record_create(RECORD_GUI, &gui);
    }

    void TearDown() override {
        kivo_record_destroy(RECORD_GUI);
        lv_lock();
        for(lv_display_t* display : {front->disp, back->disp}) {
            lv_obj_clean(lv_display_get_layer_sys(display));
            lv_obj_clean(lv_display_get_screen_active(display));
        }
        lv_unlock();
        lv_storage_driver_deinit();
        LvglTest::TearDown();
        lv_theme_front_free(front_theme);
        lv_theme_back_free(back_theme);
        lv_kivo_os_deinit();
    }

    /* Draws both displays now, with the lock held, and compares one with its reference. */
    ::testing::AssertionResult golden(const std::string& name, lvtest::TestDisplay& display) {
        lv_lock();
        lv_refr_now(display.disp);
        lv_unlock();
        return lvtest::matches_golden(name, display, GOLDEN_DIR);
    }

    Widget* root(GuiLayerId layer, GuiDisplayId display) {
        return gui_layer_get_root_widget(gui_get_layer(&gui, layer), display);
    }

    storage_test::StorageService storage;
    Gui gui;
    std::unique_ptr<lvtest::TestDisplay> front, back;
    lv_theme_t* front_theme = nullptr;
    lv_theme_t* back_theme = nullptr;
};

} // namespace gui_world
