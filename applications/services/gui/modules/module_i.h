#pragma once
/* What the GUI modules share inside: creating a module's object and colours. */
#include "../widget_i.h"

#include <kivo.h>

/* Creates an object of a module's class under a widget (a null parent stops the system). */
template <typename Module>
Module* gui_module_create(const lv_obj_class_t* class_p, Widget* parent) {
    kivo_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, widget_get_obj(parent));
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<Module*>(obj);
}

template <typename Module>
Module* gui_module_checked(Module* module) {
    kivo_check(module);
    return module;
}

static inline lv_color_t gui_module_color(Color color) {
    return lv_color_make(color.r, color.g, color.b);
}

/* A picture's path with the caller's "/data" and "/assets" aliases resolved:
 * the toolkit opens the file later on the GUI thread, whose aliases differ. */
KivoString* gui_module_resolve_file_path(const char* path);
