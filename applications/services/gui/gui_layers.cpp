/*
 * Sets up the four layers on each display and routes input events through them. A layer spans both
 * displays: it has one root object per display and a single list of input callbacks. An event goes
 * down the layers in enum order, to the widgets and then the callbacks of each, until something
 * consumes it. Changes to a callback list are made under the toolkit's lock, which the dispatching
 * thread also holds.
 */
#include "gui_i.h"
#include "widget_i.h"

#include <lvgl_fonts.h>

namespace {

// Indexed by GuiFont, so the entries must stay in the order of that enum; a swapped pair would
// silently give the wrong font.
const lv_font_t* const gui_fonts[GuiFontMAX] = {
    &lv_font_ark_numerals_condensed_10,
    &lv_font_ark_numerals_regular_10,
    &lv_font_ark_numerals_small_10,
    &lv_font_ark_regular_10,
    &lv_font_ark_regular_20,
    &lv_font_bf_4x5,
    &lv_font_bf_5x7_condensed_numerals,
    &lv_font_bf_5x7,
    &lv_font_bf_7x10,
    &lv_font_cubic_12,
    &lv_font_somybmp_7,
    &lv_font_tiny_6,
    &lv_font_tiny5_8,
};

GuiLayer* gui_layer_checked(GuiLayer* layer) {
    kivo_check(layer);
    return layer;
}

// Walks the links rather than the items, so a marked head is unlinked like any other: with A and C
// marked, A-B-C becomes B. Call it only when no walk is under way, or a walk could step from a
// freed item.
void gui_layer_free_removed(GuiLayer* layer) {
    for(GuiInputItem** link = &layer->input_list; *link;) {
        GuiInputItem* item = *link;
        if(item->callback) {
            link = &item->next;
        } else {
            *link = item->next;
            kivo_free(item);
        }
    }
}

} // namespace

extern "C" {

void gui_layers_init(Gui* gui) {
    for(int d = 0; d < GUI_DISPLAY_COUNT; d++) {
        lv_display_t* display = gui->displays[d].lv_display;
        lv_obj_t* screen = lv_display_get_screen_active(display);
        // On the front display the main layer is the active screen itself, at full width.
        lv_obj_t* main_root = screen;
        if(d == GuiDisplayIdBack) {
            // The back display's main layer leaves the status strip at the right edge free.
            main_root = lv_obj_create(screen);
            lv_obj_set_size(
                main_root,
                lv_display_get_horizontal_resolution(display) - GUI_BACK_STATUS_STRIP_WIDTH,
                lv_display_get_vertical_resolution(display));
            lv_obj_set_pos(main_root, 0, 0);
            // Its size is known at once to anyone who places widgets by it.
            lv_obj_update_layout(main_root);
        }
        gui->layers[GuiLayerIdSystem].root_objs[d] = lv_display_get_layer_sys(display);
        gui->layers[GuiLayerIdTop].root_objs[d] = lv_display_get_layer_top(display);
        gui->layers[GuiLayerIdMain].root_objs[d] = main_root;
        gui->layers[GuiLayerIdBottom].root_objs[d] = lv_display_get_layer_bottom(display);
    }
    for(auto& layer : gui->layers) {
        layer.input_list = nullptr;
        // Keeps the roots from scrolling when their content is larger than they are.
        for(lv_obj_t* root : layer.root_objs) lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
    }
}

bool gui_dispatch_input(Gui* gui, const InputEvent* event) {
    for(auto& layer : gui->layers) {
        // Widgets first: the front root's children, then the back root's; all of them see it.
        bool consumed = false;
        for(lv_obj_t* root : layer.root_objs) {
            // The count is read anew each time, as a widget's handler may add or delete children.
            for(uint32_t i = 0; i < lv_obj_get_child_count(root); i++) {
                lv_obj_t* child = lv_obj_get_child(root, static_cast<int32_t>(i));
                if(widget_is_widget(child)) consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
            }
        }
        // A widget's consumption skips this layer's callbacks as well as all lower layers.
        if(consumed) return true;
        // Then the layer's callbacks, newest first; all of them are called.
        layer.dispatching++;
        // A callback added during the walk goes to the head of the list, behind the walk, and
        // first sees the next event.
        for(GuiInputItem* item = layer.input_list; item; item = item->next) {
            if(item->callback) consumed |= item->callback(event, item->context);
        }
        // A counter rather than a flag: if a callback dispatches another event, the inner walk
        // ends at 1 and frees nothing, so the outer walk's current item stays valid.
        if(--layer.dispatching == 0) gui_layer_free_removed(&layer);
        if(consumed) return true;
    }
    return false;
}

void gui_lock(Gui* gui) {
    kivo_check(gui);
    lv_lock();
}

void gui_unlock(Gui* gui) {
    kivo_check(gui);
    lv_unlock();
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id) {
    kivo_check(gui);
    // The cast turns a negative id into a large number, so one comparison rejects both ends.
    kivo_check(static_cast<uint32_t>(layer_id) < GUI_LAYER_COUNT);
    return &gui->layers[layer_id];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id) {
    kivo_check(static_cast<uint32_t>(display_id) < GUI_DISPLAY_COUNT);
    return reinterpret_cast<Widget*>(gui_layer_checked(layer)->root_objs[display_id]);
}

void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    gui_layer_checked(layer);
    kivo_check(callback);
    // The function alone identifies an entry, so adding it twice to a layer fails even with
    // another context. An entry marked as removed has a null callback and does not stand in the
    // way of adding the function again.
    for(GuiInputItem* item = layer->input_list; item; item = item->next) kivo_check(item->callback != callback);
    auto* item = static_cast<GuiInputItem*>(kivo_malloc(sizeof(GuiInputItem)));
    item->callback = callback;
    item->context = context;
    item->next = layer->input_list;
    layer->input_list = item;
}

// A callback that is not in the list is ignored. During a walk the item stays linked, which keeps
// its next pointer usable even when a callback removes itself.
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    gui_layer_checked(layer);
    for(GuiInputItem** link = &layer->input_list; *link; link = &(*link)->next) {
        if((*link)->callback == callback) {
            GuiInputItem* item = *link;
            if(layer->dispatching) {
                item->callback = nullptr; // freed when the walk ends
            } else {
                *link = item->next;
                kivo_free(item);
            }
            return;
        }
    }
}

// This is the live buffer the toolkit draws into, not a copy, so its content changes with each
// refresh and it lasts only as long as the Gui.
const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display_id) {
    kivo_check(gui);
    kivo_check(static_cast<uint32_t>(display_id) < GUI_DISPLAY_COUNT);
    return gui->displays[display_id].draw_buffer;
}

lv_display_t* gui_display_get_lv_display(Gui* gui, GuiDisplayId display_id) {
    kivo_check(gui);
    kivo_check(static_cast<uint32_t>(display_id) < GUI_DISPLAY_COUNT);
    return gui->displays[display_id].lv_display;
}

const lv_font_t* gui_font_to_lvgl(GuiFont font) {
    kivo_check(static_cast<uint32_t>(font) < GuiFontMAX);
    return gui_fonts[font];
}

} // extern "C"
