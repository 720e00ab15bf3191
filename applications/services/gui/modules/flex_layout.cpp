/*
 * Arranges children in a row or column whose direction is chosen once, in flex_layout_alloc. The
 * stored type then steers both the event handler, which stretches each new child across the flow,
 * and flex_layout_set_spacing, which picks the gap that lies along it.
 */
#include "flex_layout.h"

#include "module_i.h"

struct FlexLayout {
    Widget widget;
    FlexLayoutType type;
};

namespace {

// Declared ahead because the class table and the handler refer to each other.
void flex_layout_event(const lv_obj_class_t* class_p, lv_event_t* e);

const lv_obj_class_t flex_layout_class = {
    .base_class = &widget_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = flex_layout_event,
    .user_data = nullptr,
    .name = "widget-flex-layout",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(FlexLayout),
    .theme_inheritable = 0,
};

/* A new child takes the layout's whole cross size. */
void flex_layout_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    (void)class_p;
    // The base classes handle the event first. A result other than OK can mean the object was
    // deleted on the way, so it must not be touched after that.
    if(lv_obj_event_base(&flex_layout_class, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) != LV_EVENT_CHILD_CREATED) return;
    // LVGL sends this event to the parent once the child's constructors have run, so the size set
    // here replaces theirs, while a size set by the caller afterwards still wins.
    auto* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
    if(!child) return;
    auto* layout = reinterpret_cast<FlexLayout*>(lv_event_get_current_target_obj(e));
    if(layout->type == FlexLayoutTypeRow) {
        lv_obj_set_height(child, LV_PCT(100));
    } else {
        lv_obj_set_width(child, LV_PCT(100));
    }
}

lv_flex_align_t flex_layout_align(FlexLayoutAlign align) {
    kivo_check(static_cast<uint32_t>(align) <= FlexLayoutAlignCenter);
    return static_cast<lv_flex_align_t>(align);
}

} // namespace

extern "C" {

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    kivo_check(static_cast<uint32_t>(type) <= FlexLayoutTypeColumn);
    auto* layout = gui_module_create<FlexLayout>(&flex_layout_class, parent);
    // Has to be stored before the first child is added, since the handler reads it to choose
    // between height and width.
    layout->type = type;
    lv_obj_set_flex_flow(
        widget_get_obj(&layout->widget), type == FlexLayoutTypeRow ? LV_FLEX_FLOW_ROW : LV_FLEX_FLOW_COLUMN);
    return layout;
}

void flex_layout_free(FlexLayout* layout) {
    lv_obj_delete(widget_get_obj(&gui_module_checked(layout)->widget));
}

Widget* flex_layout_get_base(FlexLayout* layout) {
    return &gui_module_checked(layout)->widget;
}

void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing) {
    lv_obj_t* obj = widget_get_obj(&gui_module_checked(layout)->widget);
    if(layout->type == FlexLayoutTypeRow) {
        // In a row the gap between neighbours is the column gap; in a column it is the row gap.
        lv_obj_set_style_pad_column(obj, spacing, LV_PART_MAIN);
    } else {
        lv_obj_set_style_pad_row(obj, spacing, LV_PART_MAIN);
    }
}

void flex_layout_set_align(FlexLayout* layout, FlexLayoutAlign main, FlexLayoutAlign cross, FlexLayoutAlign track) {
    lv_obj_set_flex_align(
        widget_get_obj(&gui_module_checked(layout)->widget),
        flex_layout_align(main),
        flex_layout_align(cross),
        flex_layout_align(track));
}

// Shares out the free space along the flow by weight: with 80 pixels left, children with grow 1
// and 3 get 20 and 60. A grow of 0 keeps the child at its own size.
void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow) {
    gui_module_checked(layout);
    kivo_check(child);
    // Grow acts only within the direct parent's flex layout, so a grandchild or a widget from
    // elsewhere is refused.
    kivo_check(lv_obj_get_parent(widget_get_obj(child)) == widget_get_obj(&layout->widget));
    lv_obj_set_flex_grow(widget_get_obj(child), grow);
}

} // extern "C"
