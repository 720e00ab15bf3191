/*
 * Puts a checked C interface over LVGL's flex container. The box keeps no state of its own: each
 * setter validates its arguments and writes straight to the object's styles, so the setters can be
 * called in any order and repeated.
 */
#include "flex_box.h"

#include "module_i.h"

struct FlexBox {
    Widget widget;
};

namespace {

void flex_box_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    // Makes a row the flow until flex_box_set_flow is called.
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
}

const lv_obj_class_t flex_box_class = {
    .base_class = &widget_class,
    .constructor_cb = flex_box_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-flex-box",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(FlexBox),
    .theme_inheritable = 0,
};

// The cast relies on FlexBoxAlign having the same numbers as LVGL's start, end and center (0, 1,
// 2). Comparing as unsigned also rejects negative values.
lv_flex_align_t flex_box_align(FlexBoxAlign align) {
    kivo_check(static_cast<uint32_t>(align) <= FlexBoxAlignCenter);
    return static_cast<lv_flex_align_t>(align);
}

lv_obj_t* flex_box_obj(FlexBox* box) {
    return widget_get_obj(&gui_module_checked(box)->widget);
}

} // namespace

extern "C" {

FlexBox* flex_box_alloc(Widget* parent) {
    return gui_module_create<FlexBox>(&flex_box_class, parent);
}

void flex_box_free(FlexBox* box) {
    lv_obj_delete(flex_box_obj(box));
}

Widget* flex_box_get_base(FlexBox* box) {
    return &gui_module_checked(box)->widget;
}

void flex_box_set_flow(FlexBox* box, FlexBoxFlow flow) {
    kivo_check(static_cast<uint32_t>(flow) <= FlexBoxFlowColumn);
    lv_obj_set_flex_flow(flex_box_obj(box), flow == FlexBoxFlowRow ? LV_FLEX_FLOW_ROW : LV_FLEX_FLOW_COLUMN);
}

void flex_box_set_align(FlexBox* box, FlexBoxAlign main, FlexBoxAlign cross) {
    // The tracks follow the items across the flow.
    lv_flex_align_t cross_place = flex_box_align(cross);
    lv_obj_set_flex_align(flex_box_obj(box), flex_box_align(main), cross_place, cross_place);
}

void flex_box_set_spacing(FlexBox* box, int32_t spacing) {
    // Sets the row gap and the column gap together, so the spacing stays right when the flow
    // changes later.
    lv_obj_set_style_pad_gap(flex_box_obj(box), spacing, LV_PART_MAIN);
}

} // extern "C"
