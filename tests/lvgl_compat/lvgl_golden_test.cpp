// Small scenes rendered in both display formats and compared with the committed reference pictures
// (tests/lvgl_compat/golden). After an intended change of the renderer, regenerate them with
//   PLUMO_UPDATE_GOLDEN=1 <build dir>/tests/lvgl_compat/lvgl_compat_golden_test
// and look at every changed picture before committing it.
#include <functional>

#include "lvgl_test_env.hpp"
#include "lvgl_test_images.hpp"

using namespace lvtest;

namespace {

// Each test calls build() once and then check() one or more times, with advance() in between when
// the scene moves. The displays stay in the fixture from build() on, so each check() renders the
// same objects at a later time.
class Golden : public LvglTest {
protected:
    using Builder = std::function<void(lv_obj_t * scr)>;

    // Builds the scene on a fresh RGB888 and a fresh L8 display of the given size.
    void build(int32_t w, int32_t h, const Builder & b)
    {
        // The builder runs twice, once per format. Whatever it uses outside its screen, such as a
        // static buffer or picture, is shared by both scenes and must give the same result the
        // second time.
        for(lv_color_format_t cf : {LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_L8}) {
            auto d = make_display(w, h, cf);
            // Toolkit calls in the builder that name no display then work on this one.
            lv_display_set_default(d->disp);
            lv_obj_t * scr = lv_display_get_screen_active(d->disp);
            // The background is set outright, so the pictures do not depend on the toolkit's
            // defaults. Font and text colour are inherited by the labels placed on the screen.
            lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
            lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
            lv_obj_set_style_text_font(scr, &test_font_5, 0);
            lv_obj_set_style_text_color(scr, lv_color_white(), 0);
            lv_obj_set_scrollbar_mode(scr, LV_SCROLLBAR_MODE_OFF);
            b(scr);
            // Kept until the fixture is destroyed, because check() runs after the builder has
            // returned.
            displays.push_back(std::move(d));
        }
    }

    // Renders both displays at the current time and compares each with its own picture: "flex" is
    // compared as "flex_rgb" and "flex_l8". EXPECT lets the second format be checked even if the
    // first differs.
    void check(const std::string & name)
    {
        for(auto & d : displays) {
            lv_refr_now(d->disp);
            EXPECT_TRUE(matches_golden(name + (d->cf == LV_COLOR_FORMAT_L8 ? "_l8" : "_rgb"), *d));
        }
    }

    std::vector<std::unique_ptr<TestDisplay>> displays;
};

// An opaque rectangle without scrollbar. Sizes may also be LV_SIZE_CONTENT or a percentage of the
// parent, as the flex test uses them.
lv_obj_t * box(lv_obj_t * parent, int32_t w, int32_t h, uint32_t color)
{
    lv_obj_t * o = lv_obj_create(parent);
    lv_obj_set_size(o, w, h);
    lv_obj_set_style_bg_color(o, lv_color_hex(color), 0);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    lv_obj_set_scrollbar_mode(o, LV_SCROLLBAR_MODE_OFF);
    return o;
}

// A label with its long mode and size set together, since the size decides what the mode does:
// with content height it grows, with a fixed size the text is cut, dotted or scrolled.
lv_obj_t * label(lv_obj_t * parent, const char * text, lv_label_long_mode_t mode, int32_t w, int32_t h)
{
    lv_obj_t * l = lv_label_create(parent);
    lv_label_set_long_mode(l, mode);
    lv_obj_set_size(l, w, h);
    lv_label_set_text(l, text);
    return l;
}

TEST_F(Golden, LabelWrapDotsClip)
{
    build(80, 40, [](lv_obj_t * scr) {
        lv_obj_t * a = label(scr, "WRAP THIS LONG TEXT", LV_LABEL_LONG_WRAP, 40, LV_SIZE_CONTENT);
        lv_obj_set_style_text_color(a, lv_color_hex(0xFFD040), 0);
        lv_obj_t * b = label(scr, "DOTS AFTER TWO LINES OF TEXT", LV_LABEL_LONG_DOT, 36, 14);
        // The fixed height of 14 is what makes this text end in dots; with content height it would
        // simply grow.
        lv_obj_set_pos(b, 42, 0);
        lv_obj_set_style_text_color(b, lv_color_hex(0x40C0FF), 0);
        lv_obj_t * c = label(scr, "CLIPPED AT THE EDGE", LV_LABEL_LONG_CLIP, 30, 7);
        lv_obj_set_pos(c, 42, 20);
        lv_obj_t * d = label(scr, "CENTRE", LV_LABEL_LONG_WRAP, 40, LV_SIZE_CONTENT);
        lv_obj_set_style_text_align(d, LV_TEXT_ALIGN_CENTER, 0);
        // The background shows the label's full 40 pixels, so the centring of the text can be
        // judged in the picture.
        lv_obj_set_style_bg_color(d, lv_color_hex(0x303030), 0);
        lv_obj_set_style_bg_opa(d, LV_OPA_COVER, 0);
        lv_obj_align(d, LV_ALIGN_BOTTOM_LEFT, 0, 0);
        lv_obj_t * e = label(scr, "R", LV_LABEL_LONG_WRAP, 30, LV_SIZE_CONTENT);
        lv_obj_set_style_text_align(e, LV_TEXT_ALIGN_RIGHT, 0);
        lv_obj_align(e, LV_ALIGN_BOTTOM_RIGHT, 0, 0);
    });
    check("label_wrap_dots_clip");
}

TEST_F(Golden, LabelFontsRecolourSpacing)
{
    build(80, 32, [](lv_obj_t * scr) {
        lv_obj_t * a = label(scr, "AB12", LV_LABEL_LONG_WRAP, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_set_style_text_font(a, &test_font_aa, 0);
        lv_obj_t * b = label(scr, "RED #FF2020 HOT# OK", LV_LABEL_LONG_WRAP, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        // Needed for the "#RRGGBB text#" markup: only HOT turns red and the marks vanish. Without
        // it the marks would be drawn as plain text.
        lv_label_set_recolor(b, true);
        lv_obj_set_pos(b, 0, 14);
        lv_obj_t * c = label(scr, "A B\nC D", LV_LABEL_LONG_WRAP, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_set_style_text_letter_space(c, 2, 0);
        lv_obj_set_style_text_line_space(c, 2, 0);
        lv_obj_align(c, LV_ALIGN_TOP_RIGHT, 0, 0);
        // Two three-byte UTF-8 characters before plain ASCII, so the decoding of longer sequences
        // is covered as well.
        lv_obj_t * d = label(scr, "\xe2\x88\x9e \xe2\x96\xb6 lower ?", LV_LABEL_LONG_WRAP, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_set_pos(d, 0, 23);
        lv_obj_set_style_text_opa(d, LV_OPA_60, 0);
    });
    check("label_fonts_recolour");
}

TEST_F(Golden, LabelScrollModesOverTime)
{
    build(72, 16, [](lv_obj_t * scr) {
        lv_obj_t * a = label(scr, "SCROLL BACK AND FORTH", LV_LABEL_LONG_SCROLL, 40, 8);
        // The two scrolling labels get different durations, so they stand at different points of
        // their run in each sample.
        lv_obj_set_style_anim_duration(a, 1000, 0);
        lv_obj_t * b = label(scr, "CIRCULAR 12345", LV_LABEL_LONG_SCROLL_CIRCULAR, 40, 8);
        lv_obj_set_pos(b, 0, 8);
        lv_obj_set_style_anim_duration(b, 2000, 0);
        lv_obj_t * c = label(scr, "FIT", LV_LABEL_LONG_SCROLL, 30, 8);
        lv_obj_set_pos(c, 42, 0);
    });
    check("label_scroll_t0");
    // Steps add up, 500 and then 1000 ms, which gives the t500 and t1500 in the names.
    advance(500);
    check("label_scroll_t500");
    advance(1000);  // the back-and-forth label waits 300 ms at the end, then returns
    check("label_scroll_t1500");
}

TEST_F(Golden, FlexRowsAndColumns)
{
    build(80, 48, [](lv_obj_t * scr) {
        lv_obj_t * row = box(scr, 80, 12, 0x202040);
        lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
        // The three boxes take 10 + 14 + 6 = 30 of the 80 pixels. With no padding the other 50 are
        // shared by two gaps of 25.
        lv_obj_set_flex_align(row, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
        box(row, 10, 8, 0xFF0000);
        box(row, 14, 4, 0x00FF00);
        box(row, 6, 12, 0x0000FF);
        lv_obj_t * row2 = box(scr, 80, 10, 0x202020);
        lv_obj_set_y(row2, 14);
        lv_obj_set_flex_flow(row2, LV_FLEX_FLOW_ROW);
        lv_obj_set_style_pad_column(row2, 2, 0);
        lv_obj_set_style_pad_all(row2, 1, 0);
        box(row2, 10, LV_PCT(100), 0xFFFF00);
        lv_obj_t * grow = box(row2, 4, LV_PCT(100), 0xFF00FF);
        // Growing overrides the width of 4. Inside the padding there are 78 pixels; less two boxes
        // of 10 and two gaps of 2, and given no border, 54 remain for this one.
        lv_obj_set_flex_grow(grow, 1);
        lv_obj_t * t = box(row2, 10, LV_PCT(100), 0x00FFFF);
        // Translation applies after the layout, so the box moves down 2 pixels and its neighbours
        // stay where they are.
        lv_obj_set_style_translate_y(t, 2, 0);
        lv_obj_t * col = box(scr, 30, 22, 0x402020);
        lv_obj_set_y(col, 26);
        lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
        // END on the main axis packs the column against its bottom edge, so the free space is left
        // above the boxes.
        lv_obj_set_flex_align(col, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
        lv_obj_set_style_pad_row(col, 1, 0);
        box(col, 20, 4, 0xFFFFFF);
        box(col, 10, 4, 0x80FF80);
        lv_obj_t * hidden = box(col, 10, 4, 0xFF0000);
        // A hidden child takes neither space nor a gap in the flex layout, so the two visible
        // boxes end at the bottom as if it did not exist.
        lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
        // Takes its size from its children plus the padding, so a wrong label width would also
        // move the box, which is aligned at the bottom right.
        lv_obj_t * content = box(scr, LV_SIZE_CONTENT, LV_SIZE_CONTENT, 0x303060);
        lv_obj_align(content, LV_ALIGN_BOTTOM_RIGHT, -2, -2);
        lv_obj_set_flex_flow(content, LV_FLEX_FLOW_ROW);
        lv_obj_set_style_pad_all(content, 2, 0);
        lv_obj_set_style_pad_column(content, 1, 0);
        lv_label_set_text(lv_label_create(content), "AB");
        lv_obj_t * m = box(content, 5, 5, 0xFF8000);
        // The margin adds to the column gap: 3 + 1 = 4 pixels between the label and this box.
        lv_obj_set_style_margin_left(m, 3, 0);
    });
    check("flex");
}

TEST_F(Golden, GradientsRadiusBorder)
{
    build(80, 24, [](lv_obj_t * scr) {
        lv_obj_t * a = box(scr, 24, 24, 0xFF0000);
        lv_obj_set_style_bg_grad_color(a, lv_color_hex(0x0000FF), 0);
        lv_obj_set_style_bg_grad_dir(a, LV_GRAD_DIR_HOR, 0);
        lv_obj_t * b = box(scr, 24, 24, 0xFFFFFF);
        lv_obj_set_x(b, 26);
        lv_obj_set_style_bg_grad_color(b, lv_color_hex(0x000000), 0);
        lv_obj_set_style_bg_grad_dir(b, LV_GRAD_DIR_VER, 0);
        // Stops run from 0 to 255 over the height. Of 24 rows, about the first 6 stay white (63 /
        // 255), the last 6 stay black (from 192 / 255), and the blend lies between.
        lv_obj_set_style_bg_main_stop(b, 63, 0);
        lv_obj_set_style_bg_grad_stop(b, 192, 0);
        lv_obj_t * c = box(scr, 26, 20, 0x20A040);
        lv_obj_set_pos(c, 52, 2);
        // Fill, border and rounding on one box, so the border has to follow the curve of the
        // corners.
        lv_obj_set_style_radius(c, 6, 0);
        lv_obj_set_style_border_width(c, 2, 0);
        lv_obj_set_style_border_color(c, lv_color_hex(0xFFFF00), 0);
    });
    check("gradients");
}

TEST_F(Golden, BlendModesOverAGradient)
{
    build(80, 16, [](lv_obj_t * scr) {
        lv_obj_t * bg = box(scr, 80, 16, 0x2040F0);
        // The vertical gradient gives every blended box a range of backgrounds from top to bottom.
        lv_obj_set_style_bg_grad_color(bg, lv_color_hex(0xF08020), 0);
        lv_obj_set_style_bg_grad_dir(bg, LV_GRAD_DIR_VER, 0);
        for(int i = 0; i < 5; i++) {
            lv_obj_t * o = box(bg, 14, 12, 0x60A060);
            // Boxes start at x = 2, 18, 34, 50 and 66; the last one ends exactly at the 80 pixel
            // edge.
            lv_obj_set_pos(o, 2 + i * 16, 2);
            // Walks through the blend modes by their enum values 0 to 4, beginning with the normal
            // one.
            lv_obj_set_style_blend_mode(o, (lv_blend_mode_t)i, 0);
        }
    });
    check("blend_modes");
}

TEST_F(Golden, ImagesOfEachFormat)
{
    // Static because an image object keeps only a pointer to its descriptor, and rendering happens
    // in check(), after the builder has returned. The vector must not grow once &t.dsc has been
    // handed out, so it is filled completely before build().
    static std::vector<TestImage> imgs;
    imgs.clear();
    for(lv_color_format_t cf : {LV_COLOR_FORMAT_I1, LV_COLOR_FORMAT_I2, LV_COLOR_FORMAT_I4, LV_COLOR_FORMAT_I8,
                                LV_COLOR_FORMAT_A8, LV_COLOR_FORMAT_L8, LV_COLOR_FORMAT_RGB565, LV_COLOR_FORMAT_RGB888,
                                LV_COLOR_FORMAT_ARGB8888})
        imgs.push_back(make_image(cf));
    // The indexes follow the list above: 7 is RGB888 and 8 is ARGB8888. A change to that list must
    // be carried over here and to the recoloured image below.
    mem_files()["/img.bin"] = bin_file(imgs[7]);
    mem_files()["/img.png"] = png_file(imgs[8]);
    build(60, 20, [](lv_obj_t * scr) {
        lv_obj_set_style_bg_color(scr, lv_color_hex(0x404040), 0);
        int i = 0;
        auto add = [&](const void * src) {
            lv_obj_t * im = lv_image_create(scr);
            lv_image_set_src(im, src);
            // Six images to a row, 10 pixels apart. Nine formats, two files and one recoloured
            // copy make 12, so number 11 lands at (51, 11).
            lv_obj_set_pos(im, 1 + (i % 6) * 10, 1 + (i / 6) * 10);
            i++;
            return im;
        };
        for(auto & t : imgs) {
            lv_obj_t * im = add(&t.dsc);
            // A8 holds only opacity, so the recolour supplies the colour that is drawn.
            if(t.dsc.header.cf == LV_COLOR_FORMAT_A8) {
                lv_obj_set_style_image_recolor(im, lv_color_hex(0xFFFF00), 0);
                lv_obj_set_style_image_recolor_opa(im, LV_OPA_COVER, 0);
            }
        }
        // The same two pictures as above, but read through a file drive and an image decoder; the
        // drive letter is not part of the key in mem_files().
        add("M:/img.bin");
        add("M:/img.png");
        // The same picture as number 7 with half its colour replaced by blue, next to the plain
        // one for comparison.
        lv_obj_t * recol = add(&imgs[7].dsc);
        lv_obj_set_style_image_recolor(recol, lv_color_hex(0x0000FF), 0);
        lv_obj_set_style_image_recolor_opa(recol, LV_OPA_50, 0);
    });
    check("images");
}

TEST_F(Golden, ImageScaleAndStretch)
{
    static TestImage img;
    // Not square, so a mix-up of width and height shows in the result.
    img = make_image(LV_COLOR_FORMAT_RGB888, 6, 4);
    build(48, 24, [](lv_obj_t * scr) {
        lv_obj_t * a = lv_image_create(scr);
        lv_image_set_src(a, &img.dsc);
        // 256 is the original size, so 512 doubles the 6 x 4 picture to 12 x 8.
        lv_image_set_scale(a, 512);
        lv_obj_set_pos(a, 6, 6);  // scaled around the centre: covers 3..14, 4..11
        lv_obj_t * b = lv_image_create(scr);
        lv_image_set_src(b, &img.dsc);
        lv_obj_set_size(b, 24, 20);
        // Stretching fills the object's own size, so that must be set: 6 x 4 becomes 24 x 20, a
        // factor of 4 across and 5 down.
        lv_image_set_inner_align(b, LV_IMAGE_ALIGN_STRETCH);
        lv_obj_set_pos(b, 22, 2);
    });
    check("image_scale");
}

TEST_F(Golden, Bars)
{
    build(72, 16, [](lv_obj_t * scr) {
        lv_obj_t * b = lv_bar_create(scr);
        lv_obj_set_size(b, 60, 5);
        lv_obj_set_pos(b, 2, 2);
        lv_obj_set_style_bg_color(b, lv_color_hex(0x333333), 0);
        lv_obj_set_style_bg_opa(b, LV_OPA_COVER, 0);
        lv_obj_set_style_radius(b, 2, 0);
        lv_obj_set_style_bg_color(b, lv_color_hex(0x16A34A), LV_PART_INDICATOR);
        lv_obj_set_style_bg_opa(b, LV_OPA_COVER, LV_PART_INDICATOR);
        lv_obj_set_style_radius(b, 2, LV_PART_INDICATOR);
        // In the default range of 0 to 100 this fills about 36 of the 60 pixels.
        lv_bar_set_value(b, 60, LV_ANIM_OFF);
        lv_obj_t * c = lv_bar_create(scr);
        lv_obj_set_size(c, 60, 5);
        lv_obj_set_pos(c, 2, 9);
        lv_bar_set_range(c, -10, 10);
        lv_obj_set_style_bg_color(c, lv_color_hex(0x104224), LV_PART_INDICATOR);
        lv_obj_set_style_bg_grad_color(c, lv_color_hex(0x16A34A), LV_PART_INDICATOR);
        lv_obj_set_style_bg_grad_dir(c, LV_GRAD_DIR_HOR, LV_PART_INDICATOR);
        lv_obj_set_style_bg_opa(c, LV_OPA_COVER, LV_PART_INDICATOR);
        // In a range of -10 to 10 the value 5 lies 15 / 20 of the way, so about 45 of 60 pixels
        // are filled, counted from the low end and not from zero.
        lv_bar_set_value(c, 5, LV_ANIM_OFF);
        lv_obj_t * v = lv_bar_create(scr);
        // Taller than wide, so the bar runs vertically and fills from the bottom.
        lv_obj_set_size(v, 4, 14);
        lv_obj_set_pos(v, 66, 1);
        lv_obj_set_style_bg_color(v, lv_color_white(), LV_PART_INDICATOR);
        lv_obj_set_style_bg_opa(v, LV_OPA_COVER, LV_PART_INDICATOR);
        lv_bar_set_value(v, 50, LV_ANIM_OFF);
    });
    check("bars");
}

TEST_F(Golden, CanvasDrawing)
{
    // A canvas draws straight into the memory it is given, which therefore has to outlive the
    // builder. Both displays' canvases share these buffers; the second run draws the same content
    // over the first.
    static std::vector<uint8_t> rgb, l8, i1, premul;
    rgb.assign(24 * 16 * 3, 0);
    l8.assign(12 * 8, 0);
    // Two palette entries of 4 bytes, then 9 rows of 2 bytes, as 9 pixels at one bit each do not
    // fit in one byte.
    i1.assign(8 + 2 * 9, 0);
    premul.assign(12 * 8 * 4, 0);
    build(64, 24, [](lv_obj_t * scr) {
        lv_obj_t * c = lv_canvas_create(scr);
        lv_canvas_set_buffer(c, rgb.data(), 24, 16, LV_COLOR_FORMAT_RGB888);
        lv_canvas_fill_bg(c, lv_color_hex(0x102030), LV_OPA_COVER);
        lv_layer_t layer;
        lv_canvas_init_layer(c, &layer);
        lv_draw_rect_dsc_t r;
        lv_draw_rect_dsc_init(&r);
        r.bg_color = lv_color_hex(0xC02020);
        r.border_color = lv_color_white();
        r.border_width = 1;
        // Both corners belong to the area, so this rectangle is 10 wide and 8 high.
        lv_area_t a = {2, 2, 11, 9};
        lv_draw_rect(&layer, &r, &a);
        lv_draw_line_dsc_t l;
        lv_draw_line_dsc_init(&l);
        l.color = lv_color_hex(0x40FF40);
        l.p1 = {0, 15};
        l.p2 = {23, 4};
        lv_draw_line(&layer, &l);
        l.p1 = {14, 1};
        l.p2 = {22, 1};
        l.width = 2;
        lv_draw_line(&layer, &l);
        // Completes the drawing queued on the layer. The pixel below is set directly in the
        // buffer, so it has to come afterwards to end up on top.
        lv_canvas_finish_layer(c, &layer);
        lv_canvas_set_px(c, 20, 12, lv_color_hex(0xFFFF00), LV_OPA_COVER);

        lv_obj_t * g = lv_canvas_create(scr);
        lv_canvas_set_buffer(g, l8.data(), 12, 8, LV_COLOR_FORMAT_L8);
        lv_canvas_fill_bg(g, lv_color_hex(0x808080), LV_OPA_COVER);
        for(int i = 0; i < 8; i++) lv_canvas_set_px(g, i, i, lv_color_white(), LV_OPA_COVER);
        lv_obj_set_pos(g, 26, 0);

        lv_obj_t * ic = lv_canvas_create(scr);
        lv_canvas_set_buffer(ic, i1.data(), 9, 9, LV_COLOR_FORMAT_I1);
        // Entry 0 is fully transparent, so the screen shows through wherever no pixel is set;
        // entry 1 is opaque magenta.
        lv_canvas_set_palette(ic, 0, lv_color32_make(0, 0, 0, 0));
        lv_canvas_set_palette(ic, 1, lv_color32_make(255, 0, 255, 255));
        for(int i = 0; i < 9; i++) {
            // On an indexed canvas the blue part of the colour is the palette index, so (0, 0, 1)
            // means entry 1 and not a dark blue. The loop draws a frame and one diagonal.
            lv_canvas_set_px(ic, i, 0, lv_color_make(0, 0, 1), LV_OPA_COVER);
            lv_canvas_set_px(ic, i, 8, lv_color_make(0, 0, 1), LV_OPA_COVER);
            lv_canvas_set_px(ic, 0, i, lv_color_make(0, 0, 1), LV_OPA_COVER);
            lv_canvas_set_px(ic, 8, i, lv_color_make(0, 0, 1), LV_OPA_COVER);
            lv_canvas_set_px(ic, i, i, lv_color_make(0, 0, 1), LV_OPA_COVER);
        }
        lv_obj_set_pos(ic, 40, 0);

        lv_obj_t * p = lv_canvas_create(scr);
        lv_canvas_set_buffer(p, premul.data(), 12, 8, LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED);
        // In a premultiplied buffer the colour is stored already scaled by its alpha. The half
        // transparent fill shows whether that scaling is done exactly once; the opaque red
        // rectangle on it gives the full value.
        lv_canvas_fill_bg(p, lv_color_hex(0x00FF00), LV_OPA_50);
        lv_layer_t pl;
        lv_canvas_init_layer(p, &pl);
        lv_draw_rect_dsc_t pr;
        lv_draw_rect_dsc_init(&pr);
        pr.bg_color = lv_color_hex(0xFF0000);
        lv_area_t pa = {4, 2, 9, 5};
        lv_draw_rect(&pl, &pr, &pa);
        lv_canvas_finish_layer(p, &pl);
        lv_obj_set_pos(p, 50, 14);
    });
    check("canvas");
}

TEST_F(Golden, QrCode)
{
    build(160, 80, [](lv_obj_t * scr) {
        // The card wraps the code: 66 pixels plus 4 of padding on each side make 74, given no
        // border, which fits the 80 pixel height.
        lv_obj_t * card = box(scr, LV_SIZE_CONTENT, LV_SIZE_CONTENT, 0xFFFFFF);
        lv_obj_set_style_radius(card, 4, 0);
        lv_obj_set_style_pad_all(card, 4, 0);
        lv_obj_center(card);
        lv_obj_t * q = lv_qrcode_create(card);
        lv_qrcode_set_size(q, 66);
        lv_qrcode_set_dark_color(q, lv_color_black());
        lv_qrcode_set_light_color(q, lv_color_white());
        const char * text = "http://plumo.local/setup";
        // Comes after the size, because setting the size gives the code a new, empty buffer. A
        // failed ASSERT leaves only this builder; check() still runs.
        ASSERT_EQ(lv_qrcode_update(q, text, (uint32_t)strlen(text)), LV_RESULT_OK);
    });
    check("qrcode");
}

TEST_F(Golden, AnimationSampledOverTime)
{
    build(72, 16, [](lv_obj_t * scr) {
        lv_obj_t * o = box(scr, 8, 8, 0xFFFFFF);
        lv_obj_set_y(o, 4);
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, o);
        lv_anim_set_exec_cb(&a, [](void * obj, int32_t v) { lv_obj_set_x(static_cast<lv_obj_t *>(obj), v); });
        lv_anim_set_values(&a, 0, 64);
        lv_anim_set_duration(&a, 400);
        lv_anim_set_path_cb(&a, lv_anim_path_ease_in_out);
        // 400 ms out and 400 ms back, so the sample at 600 ms catches the box half way through its
        // return.
        lv_anim_set_playback_duration(&a, 400);
        lv_anim_start(&a);
        lv_obj_t * f = box(scr, 72, 2, 0xFF0000);
        // lv_anim_start() has taken a copy, so the same variable can be set up afresh for the
        // second animation.
        lv_anim_init(&a);
        lv_anim_set_var(&a, f);
        lv_anim_set_exec_cb(&a, [](void * obj, int32_t v) { lv_obj_set_style_opa(static_cast<lv_obj_t *>(obj), (lv_opa_t)v, 0); });
        lv_anim_set_values(&a, 0, 255);
        // Twice as long as the first leg of the box and without easing: opacity is about 95 at 300
        // ms and 191 at 600 ms.
        lv_anim_set_duration(&a, 800);
        lv_anim_start(&a);
    });
    check("anim_t0");
    // Each step counts from the previous sample: 100, then 200 and 300 more, gives 100, 300 and
    // 600 ms.
    advance(100);
    check("anim_t100");
    advance(200);
    check("anim_t300");
    advance(300);
    check("anim_t600");
}

TEST_F(Golden, OpacityLayersAndClippedCorners)
{
    build(64, 24, [](lv_obj_t * scr) {
        lv_obj_t * p = box(scr, 20, 20, 0xFF0000);
        lv_obj_set_pos(p, 2, 2);
        // This opacity is applied to parent and child separately, so the red parent shows through
        // the white child.
        lv_obj_set_style_opa(p, LV_OPA_50, 0);
        lv_obj_t * c = box(p, 10, 10, 0xFFFFFF);
        lv_obj_center(c);
        lv_obj_t * clip = box(scr, 20, 20, 0x2040FF);
        lv_obj_set_pos(clip, 24, 2);
        lv_obj_set_style_radius(clip, 8, 0);
        // Cuts the children to the rounded outline. The yellow box covers both upper corners,
        // where a missing cut would show.
        lv_obj_set_style_clip_corner(clip, true, 0);
        lv_obj_t * inner = box(clip, 20, 10, 0xFFFF00);
        lv_obj_set_pos(inner, 0, 0);
        lv_obj_t * layered = box(scr, 16, 16, 0x00FF00);
        lv_obj_set_pos(layered, 46, 4);
        // Here parent and child are first drawn together as one picture and then blended, so no
        // green shows through the magenta box, unlike in the red pair.
        lv_obj_set_style_opa_layered(layered, LV_OPA_50, 0);
        lv_obj_t * over = box(layered, 8, 8, 0xFF00FF);
        lv_obj_center(over);
    });
    check("opacity_clip");
}

TEST_F(Golden, ScrolledContainerWithScrollbar)
{
    build(48, 32, [](lv_obj_t * scr) {
        lv_obj_t * cont = box(scr, 40, 28, 0x202020);
        lv_obj_set_pos(cont, 2, 2);
        lv_obj_set_flex_flow(cont, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_style_pad_row(cont, 2, 0);
        // Turned back on because box() switches it off; ON shows it even while nothing is
        // scrolling.
        lv_obj_set_scrollbar_mode(cont, LV_SCROLLBAR_MODE_ON);
        lv_obj_set_style_bg_color(cont, lv_color_white(), LV_PART_SCROLLBAR);
        lv_obj_set_style_bg_opa(cont, LV_OPA_COVER, LV_PART_SCROLLBAR);
        lv_obj_set_style_width(cont, 3, LV_PART_SCROLLBAR);
        for(int i = 0; i < 6; i++) {
            lv_obj_t * l = lv_label_create(cont);
            lv_label_set_text_fmt(l, "ITEM %d", i);
        }
        // The scroll limit comes from the positions of the children. Without a layout pass they
        // would not be placed yet and the bounded scroll below would find nothing to move.
        lv_obj_update_layout(cont);
        // Negative y moves the content up by 10 pixels, so the first item is partly cut off and
        // the scrollbar leaves its top position.
        lv_obj_scroll_by_bounded(cont, 0, -10, LV_ANIM_OFF);
    });
    check("scroll");
}

}  // namespace
